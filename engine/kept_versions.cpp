// The versions folder of a recipient: its setting file, the run's folder a
// replaced or removed file is moved into, and the pruning of old runs.

#include "engine/kept_versions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/time.h"
#include "platform/tree_file.h"

namespace {

// Paths given to Keep and the relative paths List returns use this separator, so a listed file's
// path has the form that Keep splits.
constexpr char kSeparator = '/';

// "%s" the versions folder, then the system's reason.
constexpr TextPair kVersionsUnusable = {
    "Der Ordner %s für aufgehobene Versionen kann nicht verwendet werden! Es wird nichts "
    "abgeglichen.\n(%s)",
    "Cannot use the folder %s for kept versions! Nothing is synchronized.\n(%s)"};
// "%s" the file, "%u" its line, "%s" the line, "%s" what it may hold.
constexpr TextPair kBadSetting = {"%s:%u: %s: erlaubt ist %s", "%s:%u: %s: allowed is %s"};
// The limit is spelled out in both texts, so it has to change together with kMostKeptRuns.
constexpr TextPair kKeepValues = {"keep=N mit N von 1 bis 999999",
                                  "keep=N with N from 1 to 999999"};
constexpr TextPair kMirrorValues = {"mirror=yes oder mirror=no", "mirror=yes or mirror=no"};
// "%s" the file or folder, "%s" its owner.
constexpr TextPair kForeign = {"%s gehört dem Benutzer %s", "%s belongs to the user %s"};
// "%u" how many runs' folders.
constexpr TextPair kStillKept = {"hebt noch %u Lauf/Läufe auf; erst zurückkopieren oder entfernen",
                                 "still keeps %u run(s); copy them back or remove them first"};
constexpr unsigned kMostKeptRuns = 999999;
// Nine digits reach at most 999999999, which a 32-bit unsigned still holds, so RunNumber cannot
// overflow on a name that IsRunFolderName accepts.
constexpr std::size_t kMostRunDigits = 9;
// "%u" how many files, "%s" the run's folder.
constexpr TextPair kKeptVersions = {"%u Datei(en) als Versionen aufgehoben in %s",
                                    "%u file(s) kept as versions in %s"};

std::string ForeignText(const TrustedFile& file) {
  return FormatText(kForeign.Get(), file.shown.c_str(), file.owner.c_str());
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The '\r' goes only from the back, so a file with CRLF line ends reads the same as one with
  // plain line feeds.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Removes `name` of `parent` with all it holds, never through a link.
bool RemoveTree(const platform::HeldDirectory& parent, const std::string& name, std::string* err) {
  // Works depth first: the entries go before the directory that holds them, each reached through
  // the held handle of its parent rather than by a path. The first failure stops it, and what was
  // removed up to then stays removed.
  platform::HeldDirectory directory;
  if (!parent.OpenChild(name, &directory, err)) return false;
  std::vector<platform::HeldEntry> entries;
  if (!directory.List(&entries, err)) return false;
  for (const platform::HeldEntry& entry : entries) {
    platform::EntryKind kind = entry.kind;
    // kOther from the listing does not settle what the entry is, so its status is asked for; a
    // directory taken for a file would go to RemoveFile instead of being descended into.
    if (kind == platform::EntryKind::kOther) {
      platform::EntryStatus status;
      if (!directory.Status(entry.name, &status, err)) return false;
      kind = status.kind;
    }
    bool removed = kind == platform::EntryKind::kDirectory ? RemoveTree(directory, entry.name, err)
                                                           : directory.RemoveFile(entry.name, err);
    if (!removed) return false;
  }
  return parent.RemoveDirectory(name, err);
}

// Collects as much as it can: a directory that cannot be listed or opened adds nothing and reports
// nothing, since the result is only shown and no decision to remove rests on it.
void CollectFiles(const platform::HeldDirectory& directory, const std::string& prefix,
                  std::vector<std::string>* files) {
  std::vector<platform::HeldEntry> entries;
  if (!directory.List(&entries, nullptr)) return;
  for (const platform::HeldEntry& entry : entries) {
    // The top call passes an empty prefix, so names there get no leading separator; below it,
    // prefix "a" and entry "b" give "a/b".
    std::string relative = prefix.empty() ? entry.name : prefix + kSeparator + entry.name;
    bool is_directory = entry.kind == platform::EntryKind::kDirectory;
    platform::EntryStatus status;
    // When the status cannot be read either, the entry counts as a file and is still listed.
    if (entry.kind == platform::EntryKind::kOther && directory.Status(entry.name, &status, nullptr))
      is_directory = status.kind == platform::EntryKind::kDirectory;
    if (is_directory) {
      platform::HeldDirectory child;
      if (directory.OpenChild(entry.name, &child, nullptr)) CollectFiles(child, relative, files);
      continue;
    }
    files->push_back(relative);
  }
}

// Writes the setting file into the held folder, never through a link: a
// file of that name is replaced by the new one.
bool WriteSettings(const platform::HeldDirectory& folder, const VersionsSettings& settings,
                   std::string* err) {
  std::string text = VersionsSettingsText(settings);
  return platform::WriteHeldFile(folder, kVersionsSettingsName, text, err);
}

}  // namespace

// Reads line by line and stops at the first bad value. Settings start from the defaults, so a key
// that is absent keeps its default, and where a key occurs twice the later line wins.
bool ParseVersionsSettings(std::string_view text, VersionsSettings* settings, std::string* err) {
  *settings = {};
  unsigned number = 0;
  while (!text.empty()) {
    // For "keep=3\nmirror=yes" the first round finds end 6, takes "keep=3" and leaves
    // "mirror=yes". The second finds no line feed, takes all that is left and empties the text,
    // which ends the loop.
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the number in the message is the line
    // an editor shows.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // Without a '=' the whole line becomes the name and the value is empty; a bare "keep" or
    // "mirror" is therefore refused, not passed over.
    std::size_t equals = line.find('=');
    std::string_view name = Trim(line.substr(0, equals));
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
    // Stays true for a name that neither branch knows, which is how unknown settings are passed
    // over.
    bool good = true;
    if (name == "keep") {
      unsigned runs = 0;
      auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), runs);
      // The parse has to end exactly at the end of the value, so "10x" is refused, as are "0",
      // "-1" and a number too large for unsigned. An empty value already fails on the error code,
      // so value[0] is read only when there is a character.
      good = error == std::errc() && rest == value.data() + value.size() && value[0] != '+' &&
             runs >= 1 && runs <= kMostKeptRuns;
      if (good) settings->keep_runs = runs;
    } else if (name == "mirror") {
      bool yes = value == "yes" || value == "on" || value == "ja";
      good = yes || value == "no" || value == "off" || value == "nein";
      if (good) settings->mirror = yes;
    }
    if (good) continue;
    *err = FormatText(kBadSetting.Get(), kVersionsSettingsName, number, std::string(line).c_str(),
                      name == "keep" ? kKeepValues.Get() : kMirrorValues.Get());
    return false;
  }
  return true;
}

// The text has to stay readable by ParseVersionsSettings: explanations begin with '#', and the two
// values are written in forms it accepts.
std::string VersionsSettingsText(const VersionsSettings& settings) {
  return "# velmar: kept versions of this recipient\n"
         "# keep: how many runs' folders stay (the oldest go at the end of a run)\n"
         "keep=" +
         std::to_string(settings.keep_runs) +
         "\n"
         "# mirror: yes makes the DateTime mode remove what the sender does not have\n"
         "mirror=" +
         (settings.mirror ? "yes" : "no") + "\n";
}

std::string RunFolderName(std::int64_t utc, std::int64_t utc_offset) {
  platform::CalendarTime t;
  // A time the calendar cannot express still yields a well-formed name, one that sorts as very
  // old.
  if (!platform::ToCalendar(utc, utc_offset, &t)) t = {1970, 1, 1, 0, 0, 0};
  // The usual name is 19 characters and its terminator. The zero padding matters: it makes text
  // order equal time order, which RunsInOrder relies on, and gives the form IsRunFolderName
  // checks.
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d-%02d-%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return name;
}

namespace {

// The N of a second run in one second ("-N" after the time), 1 for the
// first; IsRunFolderName holds N to nine digits, so it always fits.
unsigned RunNumber(std::string_view name) {
  // The time takes indexes 0 to 18 and the '-' index 19, so the digits begin at 20.
  constexpr std::size_t kNumberAt = 20;
  unsigned number = 1;
  if (name.size() > kNumberAt)
    std::from_chars(name.data() + kNumberAt, name.data() + name.size(), number);
  return number;
}

// Runs in time order: by the time, then a second run in one second after
// the first ("-2" before "-10").
bool RunsInOrder(std::string_view a, std::string_view b) {
  constexpr std::size_t kTimeLength = 19;
  // Names with different times compare as text, which is right because the fields have a fixed
  // width. With equal times the numbers decide, since as text "-10" would come before "-2".
  if (a.substr(0, kTimeLength) != b.substr(0, kTimeLength)) return a < b;
  return RunNumber(a) < RunNumber(b);
}

}  // namespace

// Decides what Prune may delete, so it is strict about the form. It checks digits and separators
// only, not the calendar: a month of 99 passes.
bool IsRunFolderName(std::string_view name) {
  // "YYYY-MM-DD HH-MM-SS", perhaps with "-N" after it for a second run in one second.
  static constexpr std::string_view kForm = "0000-00-00 00-00-00";
  if (name.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    bool digit = name[i] >= '0' && name[i] <= '9';
    // A '0' in the form stands for any digit; every other character has to match exactly.
    if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return false;
  }
  std::string_view rest = name.substr(kForm.size());
  if (rest.empty()) return true;
  // The suffix needs the '-' and one to nine digits, so "-" alone and "-1234567890" are both
  // refused.
  if (rest.size() < 2 || rest.size() > 1 + kMostRunDigits || rest[0] != '-') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has to run before Keep, Prune or List, as it fills the held handles they work through. The root
// is opened first because its owner is the measure for both the folder and the setting file; the
// folder comes next, then its file system, then the settings.
VersionsState KeptVersions::Open(const std::string& recipient_root, std::int64_t run_utc,
                                 std::int64_t utc_offset, std::string* err) {
  // Cleared first and set only at the very end, so after any early return Keep refuses and Prune
  // does nothing.
  on_ = false;
  ignored_ = {};
  if (!platform::HeldDirectory::OpenRoot(recipient_root, &root_, err))
    return VersionsState::kRefused;
  std::uint32_t root_owner = OwnerOf(root_);
  TrustedFile folder =
      LookAtTreeFile(root_, kVersionsFolderName, TreeFileKind::kFolder, root_owner);
  switch (folder.trust) {
    case Trust::kAbsent:
      return VersionsState::kOff;
    case Trust::kForeign:
      ignored_ = std::move(folder);
      return VersionsState::kIgnored;
    case Trust::kUnusable:
      *err = folder.reason;
      return VersionsState::kRefused;
    case Trust::kObeyed:
      break;
  }
  folder_ = std::move(folder.folder);
  platform::EntryStatus root_status;
  platform::EntryStatus folder_status;
  if (!root_.Status(&root_status, err) || !folder_.Status(&folder_status, err))
    return VersionsState::kRefused;
  // Keep moves entries by a rename, which cannot cross file systems; finding that out here stops
  // the run before it has changed anything.
  if (root_status.device != folder_status.device) {
    *err = folder_.shown() + " lies on another file system than " + root_.shown();
    return VersionsState::kRefused;
  }
  TrustedFile settings = LookAtTreeFile(folder_, kVersionsSettingsName, TreeFileKind::kFile,
                                        root_owner, kSettingsFileLimit);
  switch (settings.trust) {
    case Trust::kAbsent:
      break;
    case Trust::kForeign:
      // The folder is ours: the defaults hold, and the file is named.
      ignored_ = std::move(settings);
      break;
    case Trust::kUnusable:
      *err = settings.shown + ": " + settings.reason;
      return VersionsState::kRefused;
    case Trust::kObeyed:
      if (!ParseVersionsSettings(settings.text, &settings_, err)) return VersionsState::kRefused;
      break;
  }
  // Only the name is fixed here. The folder is made at the first Keep, so a run that replaces
  // nothing leaves no empty folder behind and uses up none of the keep count.
  run_name_ = RunFolderName(run_utc, utc_offset);
  on_ = true;
  return VersionsState::kOn;
}

// Called by Keep with the mutex held, and only while run_ is not yet valid.
bool KeptVersions::MakeRunFolder(std::string* err) {
  // A second run within one second gets a folder of its own, after every
  // folder of that second (the first one may have been pruned already): a
  // file kept by both must not meet the first one's, and the order must hold.
  std::vector<platform::HeldEntry> entries;
  if (!folder_.List(&entries, err)) return false;
  unsigned last = 0;
  for (const platform::HeldEntry& entry : entries) {
    if (!IsRunFolderName(entry.name) || entry.name.compare(0, run_name_.size(), run_name_) != 0)
      continue;
    // A folder without a suffix counts as 1, so 0 after the loop means that this second has no
    // folder yet.
    last = std::max(last, RunNumber(entry.name));
  }
  // With folders for this second numbered 1 and 3, last is 3 and the new one gets "-4"; the gap at
  // 2 is not filled, as that would place this run before an older one. With only the plain name
  // there, it gets "-2".
  std::string name = last == 0 ? run_name_ : run_name_ + '-' + std::to_string(last + 1);
  if (!folder_.MakeDirectory(name, 0700, err)) return false;
  if (!folder_.OpenChild(name, &run_, err)) return false;
  // Taken over only after the folder is open: had either step failed, the next Keep would start
  // again from the plain time.
  run_name_ = name;
  return true;
}

bool KeptVersions::Keep(const platform::HeldDirectory& parent, std::string_view name,
                        std::string_view relative, std::string* err) {
  // Held for the whole move, so two threads cannot both make a run folder, and kept_ agrees with
  // the moves done.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!on_) {
    *err = "no versions folder";
    return false;
  }
  if (!run_.valid() && !MakeRunFolder(err)) return false;
  std::size_t slash = relative.rfind(kSeparator);
  platform::HeldDirectory into;
  const platform::HeldDirectory* target = &run_;
  // For "a/b/c.txt" the directories "a/b" are opened below the run's folder, and made where
  // missing. An entry directly at the root goes straight into the run's folder.
  if (slash != std::string_view::npos) {
    if (!run_.OpenBelow(relative.substr(0, slash), true, &into, err)) return false;
    target = &into;
  }
  if (!parent.MoveTo(name, *target, name, err)) return false;
  ++kept_;
  return true;
}

// Takes no lock itself: the other Keep does, and a std::mutex must not be locked twice by one
// thread.
bool KeptVersions::Keep(std::string_view relative, std::string* err) {
  std::size_t slash = relative.rfind(kSeparator);
  if (slash == std::string_view::npos) return Keep(root_, relative, relative, err);
  platform::HeldDirectory parent;
  // The parent has to exist already, so nothing is created here, unlike on the side of the run's
  // folder.
  if (!root_.OpenBelow(relative.substr(0, slash), false, &parent, err)) return false;
  return Keep(parent, relative.substr(slash + 1), relative, err);
}

unsigned KeptVersions::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

// Returns a copy made under the lock, empty until the first Keep has made the folder.
std::string KeptVersions::run_folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_.valid() ? run_.shown() : std::string();
}

bool KeptVersions::Prune(unsigned* removed, std::string* err) {
  *removed = 0;
  if (!on_) return true;
  std::vector<platform::HeldEntry> entries;
  if (!folder_.List(&entries, err)) return false;
  std::vector<std::string> runs;
  for (const platform::HeldEntry& entry : entries) {
    if (IsRunFolderName(entry.name)) runs.push_back(entry.name);
  }
  // Oldest first, so the surplus is at the front: with 12 folders and a keep count of 10, entries
  // 0 and 1 go. Names that are not run folders were never gathered and stay untouched.
  std::sort(runs.begin(), runs.end(), RunsInOrder);
  if (runs.size() <= settings_.keep_runs) return true;
  std::size_t surplus = runs.size() - settings_.keep_runs;
  for (std::size_t i = 0; i < surplus; ++i) {
    if (!RemoveTree(folder_, runs[i], err)) return false;
    // Raised after each folder, so the count is right even when a later removal fails.
    ++*removed;
  }
  return true;
}

bool KeptVersions::List(std::vector<KeptRun>* runs, std::string* err) const {
  runs->clear();
  std::vector<platform::HeldEntry> entries;
  if (!folder_.List(&entries, err)) return false;
  for (const platform::HeldEntry& entry : entries) {
    if (!IsRunFolderName(entry.name)) continue;
    platform::HeldDirectory run;
    // A run folder that cannot be opened is passed over, so one of them does not hide the others.
    if (!folder_.OpenChild(entry.name, &run, nullptr)) continue;
    KeptRun kept{entry.name, {}};
    CollectFiles(run, {}, &kept.files);
    std::sort(kept.files.begin(), kept.files.end());
    runs->push_back(std::move(kept));
  }
  std::sort(runs->begin(), runs->end(),
            [](const KeptRun& a, const KeptRun& b) { return RunsInOrder(a.name, b.name); });
  return true;
}

namespace {

// Opens the versions of `root` to be read or changed by the console: another
// user's folder, or setting file, refuses with its owner in `err`.
VersionsState OpenToChange(const std::string& root, KeptVersions* versions, std::string* err) {
  // The zero time only goes into a run name that is never used, because the console functions keep
  // nothing.
  VersionsState state = versions->Open(root, 0, 0, err);
  // An ignored setting file leaves the state at kOn, so the state alone is not enough; ignored()
  // has to be looked at as well.
  if (state == VersionsState::kRefused || versions->ignored().shown.empty()) return state;
  *err = ForeignText(versions->ignored());
  return VersionsState::kRefused;
}

}  // namespace

bool ListKeptVersions(const std::string& root, std::vector<KeptRun>* runs, std::string* err) {
  runs->clear();
  KeptVersions versions;
  VersionsState state = OpenToChange(root, &versions, err);
  // For kRefused `err` already holds the reason; only kOff needs a text of its own.
  if (state == VersionsState::kOn) return versions.List(runs, err);
  if (state == VersionsState::kOff)
    *err = platform::JoinPath(root, kVersionsFolderName) + ": no versions folder";
  return false;
}

bool TurnVersionsOn(const std::string& root, bool mirror, std::string* err) {
  platform::HeldDirectory held;
  if (!platform::HeldDirectory::OpenRoot(root, &held, err)) return false;
  platform::EntryStatus status;
  if (!held.Status(kVersionsFolderName, &status, err)) return false;
  if (status.kind == platform::EntryKind::kMissing &&
      !held.MakeDirectory(kVersionsFolderName, 0700, err))
    return false;
  // Opened anew even when the folder was just made, so that a new and an existing folder pass the
  // same checks of owner and file system.
  KeptVersions versions;
  VersionsState state = OpenToChange(root, &versions, err);
  if (state == VersionsState::kOff)
    *err = platform::JoinPath(root, kVersionsFolderName) + ": gone while it was made";
  if (state != VersionsState::kOn) return false;
  platform::EntryStatus settings_status;
  if (!versions.folder_.Status(kVersionsSettingsName, &settings_status, err)) return false;
  bool has_settings = settings_status.kind != platform::EntryKind::kMissing;
  // Nothing to write when a setting file exists and mirror is already on or not asked for. A
  // missing file is written in either case.
  if (has_settings && (versions.settings().mirror || !mirror)) return true;
  VersionsSettings settings = versions.settings();
  // Starts from the settings just read, so an existing keep count survives, and mirror can be
  // turned on here but not off.
  settings.mirror = settings.mirror || mirror;
  return WriteSettings(versions.folder_, settings, err);
}

bool TurnVersionsOff(const std::string& root, unsigned* kept_runs, std::string* err) {
  *kept_runs = 0;
  KeptVersions versions;
  VersionsState state = OpenToChange(root, &versions, err);
  // No folder means versions are off already, which counts as success.
  if (state == VersionsState::kOff) return true;
  if (state != VersionsState::kOn) return false;
  std::vector<platform::HeldEntry> entries;
  if (!versions.folder_.List(&entries, err)) return false;
  for (const platform::HeldEntry& entry : entries) {
    // Whatever else lies in the folder counts, run folder or not, because the folder can be
    // removed only once it is empty.
    if (entry.name == kVersionsSettingsName) continue;
    ++*kept_runs;
  }
  if (*kept_runs > 0) {
    *err = versions.folder_.shown() + ": " + FormatText(kStillKept.Get(), *kept_runs);
    return false;
  }
  platform::EntryStatus status;
  // The setting file may be absent, as Open accepts a folder without one, so it is removed only
  // where it exists.
  if (!versions.folder_.Status(kVersionsSettingsName, &status, err)) return false;
  if (status.kind != platform::EntryKind::kMissing &&
      !versions.folder_.RemoveFile(kVersionsSettingsName, err))
    return false;
  return versions.root_.RemoveDirectory(kVersionsFolderName, err);
}

bool OpenRunVersions(OperatorServices& ops, const std::string& root, KeptVersions* versions) {
  std::string err;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  switch (versions->Open(root, now, platform::CurrentUtcOffset(), &err)) {
    case VersionsState::kOff:
    case VersionsState::kOn:
      // With kOn this names another user's setting file; the folder is still used, with the
      // defaults.
      if (!versions->ignored().shown.empty()) ReportIgnored(ops, versions->ignored());
      return true;
    case VersionsState::kIgnored:
      ReportIgnored(ops, versions->ignored());
      return true;
    case VersionsState::kRefused:
      break;
  }
  std::string folder = platform::JoinPath(root, kVersionsFolderName);
  ops.ShowPrompt(FormatText(kVersionsUnusable.Get(), folder.c_str(), err.c_str()).c_str(),
                 kErrorCaption.Get(), false);
  return false;
}

std::string KeptVersionsText(unsigned kept, const std::string& run_folder) {
  return FormatText(kKeptVersions.Get(), kept, run_folder.c_str());
}

bool VersionsKeeper::BeforeReplace(const platform::HeldDirectory& directory, std::string_view name,
                                   std::string* err) {
  std::string shown = directory.Shown(name);
  // `relative` may point into `shown`, which therefore has to live until the event is reported.
  std::string_view relative = platform::PathBelow(shown, versions_.root_shown());
  if (relative.empty()) {
    *err = shown + ": not below " + versions_.root_shown();
    return false;
  }
  // The move comes before the event, so a version is announced only once it is in place; on
  // failure the caller gets false and the reason.
  if (!versions_.Keep(directory, name, relative, err)) return false;
  ops_.Report({RunAction::kVersion, relative, {}, {}, {}});
  return true;
}
