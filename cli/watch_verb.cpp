// velmar-cli watch: a quiet sync at the start, then one whenever the sender
// has changed and been still for the settle time, until a stop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "cli/path_entries.h"
#include "cli/verbs.h"
#include "engine/catalog_directory.h"
#include "engine/text_format.h"
#include "platform/change_watch.h"
#include "platform/stop_signals.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultSettleSeconds = 3;
constexpr double kDefaultRescanSeconds = 300;
constexpr double kMostSeconds = 86400;
// While a run is due and the recipient is away, how often it is looked for.
constexpr int kRecipientLookMs = 2000;
// A run kept from starting (a guard file, another run) is tried again after
// the settle time, but not sooner than this.
constexpr auto kBusyRetry = std::chrono::seconds(10);
// As the sync verb ends: a guard file or another run kept it from starting.
constexpr int kExitBusy = 4;

constexpr TextPair kMissingValue = {"fehlender Wert für ", "missing value for "};
constexpr TextPair kBadSeconds = {"ungültige Sekunden für %s: %s", "invalid seconds for %s: %s"};
// "%s" the sender's path, "%s" the settle time in seconds.
constexpr TextPair kWatching = {
    "Beobachte %s; nach jeder Änderung wird abgeglichen, sobald %s s lang nichts mehr kam.\n",
    "Watching %s; after each change a run follows once nothing came for %s s.\n"};
// "%s" the system's reason, "%s" the interval in seconds.
constexpr TextPair kGapOverflow = {
    "Es kamen mehr Änderungen, als das System vormerkt (%s); der Absender wird nun "
    "außerdem alle %s s ganz abgeglichen.\n",
    "More changes came than the system queues (%s); the sender is now also scanned in full "
    "every %s s.\n"};
constexpr TextPair kGapLimit = {
    "Nicht jedes Verzeichnis kann beobachtet werden (%s); der Absender wird nun außerdem "
    "alle %s s ganz abgeglichen.\n",
    "Not every directory can be watched (%s); the sender is now also scanned in full every "
    "%s s.\n"};
constexpr TextPair kGapUnavailable = {
    "Der Absender kann nicht beobachtet werden (%s); er wird alle %s s ganz abgeglichen.\n",
    "The sender cannot be watched (%s); it is scanned in full every %s s.\n"};
// "%s" the recipient's path.
constexpr TextPair kRecipientAway = {
    "Der Empfänger %s ist nicht da; der Abgleich wartet, bis er wieder da ist.\n",
    "The recipient %s is not there; the run waits until it is back.\n"};
constexpr TextPair kRecipientBack = {"Der Empfänger %s ist wieder da.\n",
                                     "The recipient %s is back.\n"};
// "%s" the sender's path.
constexpr TextPair kSenderGone = {
    "Der Absender %s wurde entfernt oder verschoben; die Beobachtung endet.\n",
    "The sender %s was removed or moved away; the watch ends.\n"};
// "%s" the signal.
constexpr TextPair kEndedBySignal = {"velmar-cli: Beobachtung durch %s beendet\n",
                                     "velmar-cli: watch ended by %s\n"};

struct WatchSettings {
  double settle_seconds = kDefaultSettleSeconds;
  double rescan_seconds = kDefaultRescanSeconds;
  VerbWords sync_words;  ///< every other word, for each run's sync
};

/// Seconds from 0 (or 1 for --rescan) to a day, fractions allowed.
bool ParseSeconds(const std::string& flag, const std::string& text, double least, double* out) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value < least ||
      value > kMostSeconds) {
    UsageError(FormatText(kBadSeconds.Get(), flag.c_str(), text.c_str()));
    return false;
  }
  *out = value;
  return true;
}

enum class Taken { kNo, kYes, kFailed };

/// When words[*at] is --settle or --rescan, reads its value into `out` and
/// steps past it.
Taken TakeWatchOption(const VerbWords& words, std::size_t* at, WatchSettings* out) {
  const std::string& word = words[*at];
  for (std::string flag : {"--settle", "--rescan"}) {
    std::string value;
    if (word == flag) {
      if (*at + 1 == words.size()) {
        UsageError(std::string(kMissingValue.Get()) + word);
        return Taken::kFailed;
      }
      value = words[++*at];
    } else if (word.rfind(flag + "=", 0) == 0) {
      value = word.substr(flag.size() + 1);
    } else {
      continue;
    }
    bool settle = flag == "--settle";
    double* seconds = settle ? &out->settle_seconds : &out->rescan_seconds;
    return ParseSeconds(flag, value, settle ? 0 : 1, seconds) ? Taken::kYes : Taken::kFailed;
  }
  return Taken::kNo;
}

/// Takes --settle and --rescan out of `words`; the rest is the sync's.
bool SplitWatchWords(const VerbWords& words, WatchSettings* out) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      out->sync_words.insert(out->sync_words.end(), words.begin() + i, words.end());
      return true;
    }
    Taken taken = TakeWatchOption(words, &i, out);
    if (taken == Taken::kFailed) return false;
    if (taken == Taken::kNo) out->sync_words.push_back(words[i]);
  }
  return true;
}

/// Answers every message silently: the setup file is read here only to
/// find the two paths; the first run shows what is wrong with it.
class SilentOperator : public ConsoleOperator {
 public:
  SilentOperator() : ConsoleOperator(stdin, stdout) {}

 protected:
  int Prompt(const char*, const char*, bool, bool) override { return kAnswerOk; }
};

/// Seconds as the summary writes them: "0,5" in German.
std::string SecondsText(double seconds) {
  std::string text = FormatText("%g", seconds);
  if (!UseEnglish) std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

class Watch {
 public:
  Watch(const CliOptions& options, WatchSettings settings, std::string sender,
        std::string recipient)
      : options_(options),
        settings_(std::move(settings)),
        sender_(std::move(sender)),
        recipient_(std::move(recipient)) {}

  int Run(platform::WatchDepth depth) {
    std::string err;
    // Watched before the first run, so that what changes during it is seen.
    if (watch_.Start(sender_, depth, &err)) {
      // Where TEMP lies in the sender, the runs' catalogs must not start runs.
      CatalogDirectory catalogs;
      watch_.Ignore(catalogs.sender_catalog());
      watch_.Ignore(catalogs.recipient_catalog());
      Say(FormatText(kWatching.Get(), sender_.c_str(),
                     SecondsText(settings_.settle_seconds).c_str()));
    }
    SayGapOnce();
    bool due = true;
    // The earliest a due run may start.
    Clock::time_point run_at = Clock::now();
    Clock::time_point last_run = run_at;
    for (;;) {
      if (platform::StopSignal() != 0) return EndedBySignal();
      int timeout = -1;
      if (due && Clock::now() >= run_at) {
        if (RecipientHere()) {
          if (said_away_) Say(FormatText(kRecipientBack.Get(), recipient_.c_str()));
          said_away_ = false;
          int status = kSyncVerb.run(options_, settings_.sync_words);
          last_run = Clock::now();
          if (platform::StopSignal() != 0 || status == kExitUsage) return status;
          // A run cut short by the recipient's going is done again once it
          // is back; a busy one, a while later.
          due = status == kExitBusy || !RecipientHere();
          if (status == kExitBusy)
            run_at = last_run + std::max<Clock::duration>(Settle(), kBusyRetry);
          continue;
        }
        if (!said_away_) Say(FormatText(kRecipientAway.Get(), recipient_.c_str()));
        said_away_ = true;
        timeout = kRecipientLookMs;
      } else if (due) {
        timeout = MillisecondsUntil(run_at);
      } else if (watch_.Gap() != platform::WatchGap::kNone) {
        timeout = MillisecondsUntil(last_run + Seconds(settings_.rescan_seconds));
      }
      platform::ChangeWait seen = watch_.Wait(timeout);
      SayGapOnce();
      switch (seen) {
        case platform::ChangeWait::kChanged:
          due = true;
          run_at = Clock::now() + Settle();
          break;
        case platform::ChangeWait::kTimedOut:
          // The full scan that stands in for changes that may go unseen.
          if (!due && watch_.Gap() != platform::WatchGap::kNone) due = true;
          break;
        case platform::ChangeWait::kStopped:
          return EndedBySignal();
        case platform::ChangeWait::kRootGone:
          Say(FormatText(kSenderGone.Get(), sender_.c_str()));
          return kExitFailed;
      }
    }
  }

 private:
  static Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  Clock::duration Settle() const { return Seconds(settings_.settle_seconds); }

  static int MillisecondsUntil(Clock::time_point when) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  /// There and, when it was a file system of its own, still one.
  bool RecipientHere() {
    platform::DirectoryMount now = platform::MountOf(recipient_);
    if (now == platform::DirectoryMount::kMissing) return false;
    if (!recipient_seen_) {
      recipient_seen_ = true;
      recipient_mount_ = now;
    }
    return !(recipient_mount_ == platform::DirectoryMount::kOwnFileSystem &&
             now == platform::DirectoryMount::kOnParent);
  }

  void SayGapOnce() {
    if (said_gap_ || watch_.Gap() == platform::WatchGap::kNone) return;
    said_gap_ = true;
    const TextPair* text = &kGapUnavailable;
    switch (watch_.Gap()) {
      case platform::WatchGap::kOverflow:
        text = &kGapOverflow;
        break;
      case platform::WatchGap::kWatchLimit:
        text = &kGapLimit;
        break;
      case platform::WatchGap::kUnavailable:
      case platform::WatchGap::kNone:
        break;
    }
    Say(FormatText(text->Get(), watch_.GapDetail().c_str(),
                   SecondsText(settings_.rescan_seconds).c_str()));
  }

  int EndedBySignal() {
    int signal = platform::StopSignal();
    std::fprintf(stderr, kEndedBySignal.Get(), platform::StopSignalName(signal));
    return 128 + signal;
  }

  static void Say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }

  const CliOptions& options_;
  WatchSettings settings_;
  std::string sender_;
  std::string recipient_;
  platform::ChangeWatch watch_;
  bool recipient_seen_ = false;
  platform::DirectoryMount recipient_mount_ = platform::DirectoryMount::kMissing;
  bool said_away_ = false;
  bool said_gap_ = false;
};

int RunWatch(const CliOptions& options, const VerbWords& words) {
  WatchSettings settings;
  if (!SplitWatchWords(words, &settings)) return kExitUsage;
  VerbArguments arguments;
  if (!ParseSyncWords(kWatchVerb, settings.sync_words, &arguments)) return kExitUsage;
  // Nobody sits at a watch to answer for each file.
  if (!arguments.Has("--quiet") && !arguments.Has("--batch"))
    settings.sync_words.insert(settings.sync_words.begin(), "--quiet");
  // Before any thread starts, as the sync verb asks.
  platform::CatchStopSignals();

  SilentOperator silent;
  static SetupTable table;
  int sender = -1;
  int recipient = -1;
  EntryPattern unused;
  // The entries as the runs choose them, paths included; found again by the
  // names the lists hold for them.
  if (!ChooseEntries(options, arguments.positional[0], arguments.positional[1], table, silent) ||
      !FindListedEntry(table, silent,
                       silent.GetString(kSenderList, silent.GetSelIndex(kSenderList)), &sender,
                       &unused) ||
      !FindListedEntry(table, silent,
                       silent.GetString(kRecipientList, silent.GetSelIndex(kRecipientList)),
                       &recipient, &unused)) {
    // The run says what is wrong, in its own words.
    int status = kSyncVerb.run(options, settings.sync_words);
    return status == kExitOk ? kExitFailed : status;
  }
  Watch watch(options, std::move(settings), std::string(table.entries[sender].Path.view()),
              std::string(table.entries[recipient].Path.view()));
  return watch.Run(arguments.Has("--no-subdirs") ? platform::WatchDepth::kRootOnly
                                                 : platform::WatchDepth::kTree);
}

}  // namespace

const Verb kWatchVerb = {
    "watch",
    "SENDER RECIPIENT [--settle SECONDS] [--rescan SECONDS]\n"
    "           [the options of sync]",
    {"Gleicht ab wie sync --quiet: gleich, dann nach jeder Änderung im\n"
     "Absender, sobald er SECONDS lang still war; bis Strg-C oder SIGTERM.\n"
     "SENDER und RECIPIENT sind wie bei sync Einträge oder, mit / am Anfang, Pfade.\n"
     "Fehlt der Empfänger (ein abgezogener Stick), wartet der Abgleich, bis\n"
     "er wieder da ist.\n"
     "  --settle SECONDS  Ruhezeit nach der letzten Änderung (Vorgabe 3)\n"
     "  --rescan SECONDS  wo Änderungen unbemerkt bleiben können (zu viele\n"
     "                 auf einmal, zu wenige Beobachtungen erlaubt), wird\n"
     "                 außerdem so oft ganz abgeglichen (Vorgabe 300)\n"
     "Jeder Lauf schreibt seinen Block in die Protokolldatei wie sync.\n"
     "Rückgabewert: 128 + N das Signal N beendete die Beobachtung; 1 der\n"
     "Absender wurde entfernt oder verschoben; 2 falscher Aufruf.",
     "Runs as sync --quiet: at once, then after each change in the sender,\n"
     "once it has been still for SECONDS; until Ctrl-C or SIGTERM. While the\n"
     "recipient is away (an unplugged stick) the run waits until it is back.\n"
     "SENDER and RECIPIENT are entries or, beginning with /, paths, as for sync.\n"
     "  --settle SECONDS  quiet time after the last change (default 3)\n"
     "  --rescan SECONDS  where changes may go unseen (too many at once, too\n"
     "                 few watches allowed), a full run also follows this\n"
     "                 often (default 300)\n"
     "Every run appends its block to the run log, as sync does.\n"
     "Exit status: 128 + N signal N ended the watch; 1 the sender was removed\n"
     "or moved away; 2 wrong command line."},
    RunWatch,
};
