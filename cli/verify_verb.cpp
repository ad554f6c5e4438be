// velmar-cli verify: the content check of two entries, by the pairs their
// catalogs call equal; with an entry on another machine, by hashes each
// side computes of its own files.

#include <cstdio>
#include <random>
#include <string>

#include "cli/progress_line.h"
#include "cli/verbs.h"
#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/content_check.h"
#include "engine/entry_checks.h"
#include "engine/escaped_text.h"
#include "engine/remote_entry.h"
#include "engine/remote_run.h"
#include "engine/text_format.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/log_file.h"
#include "platform/path.h"
#include "platform/private_directory.h"
#include "platform/stop_signals.h"

namespace {

// "%s" the path below the entries' directories.
constexpr TextPair kDiffers = {"verschieden: %s\n", "differs: %s\n"};
// "%s" the file, then the system's words.
constexpr TextPair kUnreadable = {"velmar-cli: nicht lesbar '%s': %s\n",
                                  "velmar-cli: cannot read '%s': %s\n"};
// "%u" pairs read, "%s" the bytes, "%u" pairs that differ, "%u" unreadable.
constexpr TextPair kVerified = {
    "Geprüft: %u Dateipaare, %s gelesen, %u verschieden, %u nicht lesbar.\n",
    "Verified: %u file pairs, %s read, %u differ, %u unreadable.\n"};
constexpr TextPair kStopped = {"Die Prüfung wurde abgebrochen!\n", "The check was stopped!\n"};
// "%s" bytes read, "%s" bytes in all.
constexpr TextPair kProgress = {"\r%s von %s gelesen ", "\r%s of %s read "};
constexpr TextPair kCatalogsUnread = {"velmar-cli: die Listen konnten nicht gelesen werden\n",
                                      "velmar-cli: the catalogs could not be read\n"};
// "%s" the directory, then the system's reason.
constexpr TextPair kNoCatalogDirectory = {"velmar-cli: kein Verzeichnis für die Listen: %s (%s)\n",
                                          "velmar-cli: no directory for the catalogs: %s (%s)\n"};

/// Exit status of a check that found pairs whose bytes differ.
constexpr int kExitDiffers = 3;

// Below 1 MiB the count is exact, from there on it is rounded to one decimal: 1048575 gives
// "1048575 B", 1048576 gives "1.0 MiB" and 1572864 gives "1.5 MiB".
std::string Bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

// The two catalogs, in a directory of the user's own, under names of this
// run's own, removed at the end.
class CatalogPlace {
 public:
  // The first of the three variables that is set and not empty names the base directory, and /tmp
  // serves when none is. Must run before Catalog() is used, since the file names depend on the
  // path and tag set here.
  bool Make(std::string* err) {
    std::string base;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
      if (platform::GetEnvironment(name, &base) && !base.empty()) break;
      // Drops whatever a lookup that did not count left behind, so that the test after the loop
      // sees an empty string when no variable served.
      base.clear();
    }
    if (base.empty()) base = "/tmp";
    path_ = platform::JoinPath(base, "velmar-" + platform::UserIdText());
    // The number goes into both file names, so that two checks running at once in the same
    // directory do not write over each other's catalogs. With 42 the files are verify-42-1.txt and
    // verify-42-2.txt.
    tag_ = std::to_string(std::random_device()());
    return platform::MakePrivateDirectory(path_, err);
  }
  // Runs on every return from RunVerify once the place exists, early failures included. An empty
  // tag means Make never got as far as naming files, so there is nothing to remove. The directory
  // itself stays for later runs.
  ~CatalogPlace() {
    if (tag_.empty()) return;
    platform::RemoveFile(Catalog(1));
    platform::RemoveFile(Catalog(2));
  }
  // Number 1 is the sender's catalog and 2 the recipient's; the destructor removes just these two,
  // so a third number would leave its file behind.
  std::string Catalog(int number) const {
    return platform::JoinPath(path_, "verify-" + tag_ + '-' + std::to_string(number) + ".txt");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string tag_;
};

int RunVerify(const CliOptions& options, const VerbWords& words) {
  VerbArguments arguments;
  // Exactly two positional words are asked for, which is what lets the code below index
  // positional[0] and positional[1] unchecked. The flags marked true take a value, read from
  // `flags` further down.
  if (!ParseVerbWords(
          kVerifyVerb, words,
          {{"--no-subdirs"}, {"--no-progress"}, {"--ssh", true}, {"--remote-cli", true}}, 2, 2,
          &arguments))
    return kExitUsage;
  // From here on a stop signal is polled through StopSignal() instead of being left to end the
  // process. The run can then still report what it found, and the destructor of CatalogPlace can
  // remove the catalogs.
  platform::CatchStopSignals();
  ConsoleOperator ops(stdin, stdout);
  ops.SetChecked(kSubdirectoriesBox, !arguments.Has("--no-subdirs"));
  // Static storage keeps the table off the stack. RunVerify fills it once, and the references to
  // entries taken below point into it.
  static SetupTable table;
  if (!LoadSetup(options, table, ops)) return kExitFailed;
  int sender = -1;
  int recipient = -1;
  EntryPattern sender_pattern;
  EntryPattern recipient_pattern;
  // The sender is looked up first, and a miss ends the run there, so only one message is shown
  // even when both names are wrong.
  if (!FindListedEntry(table, ops, arguments.positional[0], &sender, &sender_pattern) ||
      !FindListedEntry(table, ops, arguments.positional[1], &recipient, &recipient_pattern))
    return kExitFailed;

  RemoteOptions remote_options;
  if (arguments.Has("--ssh")) remote_options.ssh = arguments.flags.find("--ssh")->second;
  if (arguments.Has("--remote-cli"))
    remote_options.remote_cli = arguments.flags.find("--remote-cli")->second;
  RemoteTrees remote(ops, remote_options);
  // An entry on another machine is looked for there, and read by its own side.
  const SetupEntry& sender_entry = table.entries[sender];
  const SetupEntry& recipient_entry = table.entries[recipient];
  // One remote path is enough to bring both entries through this block. Admit comes first, and the
  // Find results are used only once it has agreed; the flag false stands for the sender, true for
  // the recipient. With two local paths nothing here runs and `remote` is left without a call to
  // Admit.
  if (IsRemotePath(sender_entry.Path.view()) || IsRemotePath(recipient_entry.Path.view())) {
    if (!remote.Admit(sender_entry, recipient_entry) ||
        RefuseUnusablePath(ops, sender_entry, false, remote.Find(sender_entry, false)) ||
        RefuseUnusablePath(ops, recipient_entry, true, remote.Find(recipient_entry, true)))
      return kExitFailed;
  }
  // The paths used from here on come from this table, while `sender` and `recipient` keep the
  // indexes found in the original one. Resolve therefore has to leave the entries in their places.
  const SetupTable& used = remote.active() ? remote.Resolve(table) : table;

  CatalogPlace place;
  std::string err;
  if (!place.Make(&err)) {
    std::fprintf(stderr, kNoCatalogDirectory.Get(), place.path().c_str(), err.c_str());
    return kExitFailed;
  }
  ops.ResetProgress();
  CatalogGaps gaps;
  bool far_closed = false;
  // The request goes out before this side starts on its own catalog, so the far side can list its
  // tree in the meantime.
  if (remote.active()) remote.link().RequestCatalog(ops.Subdirectories());
  // Each side's catalog is either received over the link or built here, but both end up as local
  // files under the same two names. Both calls add to the one `gaps`, which decides the exit
  // status at the end.
  if (remote.sender_remote()) {
    remote.link().ReceiveCatalog(place.Catalog(1), &gaps, &far_closed);
  } else {
    BuildCatalog(ops, place.Catalog(1).c_str(), sender_pattern.c_str(), &gaps);
  }
  if (remote.recipient_remote()) {
    remote.link().ReceiveCatalog(place.Catalog(2), &gaps, &far_closed);
  } else {
    BuildCatalog(ops, place.Catalog(2).c_str(), recipient_pattern.c_str(), &gaps);
  }
  ops.left_out().Finish();
  if (ops.IsClosed() || far_closed) return kExitFailed;

  std::string sender_root(used.entries[sender].Path.view());
  std::string recipient_root(used.entries[recipient].Path.view());
  // The resolution is that of the recipient's file system: the link reports it for a remote
  // recipient, otherwise the local system is asked. Both ways of pairing below are given this same
  // value.
  platform::TimeResolution resolution =
      remote.recipient_remote() ? remote.link().resolution()
                                : platform::SystemFileSystems().ResolutionOf(recipient_root);
  // Progress goes to standard error, and only when that is a terminal, so a redirected log gets no
  // carriage returns.
  bool progress = !arguments.Has("--no-progress") && platform::StandardErrorIsTerminal();
  bool drawn = false;
  int widest = 0;
  // Both the hash check and the direct comparison poll this same test, so a signal stops either of
  // them.
  auto stop = [] { return platform::StopSignal() != 0; };
  std::uint64_t pairs = 0;
  ContentCheckResult result;
  bool catalogs_read = true;
  if (remote.active()) {
    // The hashes cross the wire by the list of pairs, so the list is made first.
    std::vector<EqualPair> listed;
    catalogs_read = FindEqualPairs(place.Catalog(1), sender_root, place.Catalog(2), recipient_root,
                                   resolution, &listed);
    pairs = listed.size();
    // When the pairs could not be listed, the hash check is skipped and `result` stays empty; the
    // error exit below then takes over. The root handed over is that of the local side, whichever
    // entry that is.
    if (catalogs_read)
      result = remote.CheckByHashes(listed,
                                    remote.recipient_remote() ? sender_root : recipient_root, stop);
  } else {
    catalogs_read = CheckEqualPairs(
        place.Catalog(1), sender_root, place.Catalog(2), recipient_root, resolution,
        kWorkersForThisMachine,
        [&](std::uint64_t read, std::uint64_t total) {
          if (!progress) return;
          int width =
              std::fprintf(stderr, kProgress.Get(), Bytes(read).c_str(), Bytes(total).c_str());
          // The widest line is kept, not the last, because the text can shrink: "1048575 B" is
          // longer than the "1.0 MiB" that follows it. fprintf counts the carriage return too, and
          // its negative result on failure never exceeds `widest`.
          if (width > widest) widest = width;
          std::fflush(stderr);
          drawn = true;
        },
        stop, &pairs, &result);
  }
  // A terminal without cursor control (TERM=dumb) gets blanks over the line.
  if (drawn && EraseForTerminal() == ProgressLine::Erase::kBlanks) {
    // Blanks over the widest line, then back to the first column, so that the results do not start
    // behind leftovers of the progress line.
    std::fprintf(stderr, "\r%s\r", std::string(static_cast<std::size_t>(widest), ' ').c_str());
  } else if (drawn) {
    // Goes back to the first column and erases to the end of the line, which needs no width.
    std::fputs("\r\033[K", stderr);
  }
  if (!catalogs_read) {
    std::fputs(kCatalogsUnread.Get(), stderr);
    return kExitFailed;
  }
  // Names escaped as the per-file lines escape them: one line a pair.
  for (const std::string& relative : result.differing)
    std::fputs(FormatText(kDiffers.Get(), EscapeText(relative).c_str()).c_str(), stdout);
  // Unreadable files go to standard error and differing pairs to standard output, so a script can
  // collect the differences alone.
  for (const auto& [path, reason] : result.unreadable)
    std::fputs(
        FormatText(kUnreadable.Get(), EscapeText(path).c_str(), EscapeText(reason).c_str()).c_str(),
        stderr);
  if (result.stopped) std::fputs(kStopped.Get(), stdout);
  std::fputs(
      FormatText(kVerified.Get(), static_cast<unsigned>(pairs), Bytes(result.bytes_read).c_str(),
                 static_cast<unsigned>(result.differing.size()),
                 static_cast<unsigned>(result.unreadable.size()))
          .c_str(),
      stdout);
  // The order of these tests ranks the outcomes. A signal wins over everything, with SIGINT (2)
  // giving 130; then one differing pair gives 3 even if other files were unreadable.
  if (int signal = platform::StopSignal(); signal != 0) return 128 + signal;
  if (!result.differing.empty()) return kExitDiffers;
  // A directory recorded as a gap fails the run even when every pair that was read is equal, since
  // pairs below it may be absent from the catalogs.
  if (!result.unreadable.empty() || !gaps.directories.empty()) return kExitFailed;
  return kExitOk;
}

}  // namespace

// The extern declaration in cli/verbs.h gives this constant external linkage, which a const at
// namespace scope would otherwise lack, and lets RunVerify name it above its definition. The
// initializers follow the field order of Verb.
const Verb kVerifyVerb = {
    "verify",
    "SENDER RECIPIENT [--no-subdirs] [--no-progress] [--ssh CMD] [--remote-cli PATH]",
    {"Liest beide Dateien jedes Paares, das die Listen gleich nennen (gleicher\n"
     "Pfad, gleiche Zeit), vergleicht sie Byte für Byte auf allen Kernen und nennt\n"
     "jedes verschiedene Paar (\"verschieden: PFAD\").\n"
     "  --no-subdirs   ohne Unterverzeichnisse\n"
     "  --no-progress  keine gelesenen Bytes auf dem Terminal\n"
     "  --ssh CMD      wie bei sync, für einen Eintrag host:/pfad: jede Seite liest\n"
     "                 ihre Dateien, nur XXH3-128-Werte gehen über die Leitung\n"
     "  --remote-cli PFAD  wie bei sync\n"
     "Rückgabewert: 0 alles gleich; 3 Paare sind verschieden; 1 eine Datei war\n"
     "nicht lesbar.",
     "Reads both files of every pair the catalogs call equal (same path, same\n"
     "time), compares them byte for byte on all cores and names each pair that\n"
     "differs (\"differs: PATH\").\n"
     "  --no-subdirs   without subdirectories\n"
     "  --no-progress  no bytes-read line on the terminal\n"
     "  --ssh CMD      as for sync, for an entry host:/path: each side reads its\n"
     "                 own files, only XXH3-128 hashes cross the wire\n"
     "  --remote-cli PATH  as for sync\n"
     "Exit status: 0 all equal; 3 pairs differ; 1 a file could not be read."},
    RunVerify,
};
