// The versions folder of a recipient: its setting file, the run's folder a
// replaced or removed file is moved into, and the pruning of old runs.

#include "engine/kept_versions.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/time.h"

namespace {

constexpr char kSeparator = '/';

// "%s" the versions folder, then the system's reason.
constexpr TextPair kVersionsUnusable = {
    "Der Ordner %s für aufgehobene Versionen kann nicht verwendet werden! Es wird nichts "
    "abgeglichen.\n(%s)",
    "Cannot use the folder %s for kept versions! Nothing is synchronized.\n(%s)"};
// "%u" how many files, "%s" the run's folder.
constexpr TextPair kKeptVersions = {"%u Datei(en) als Versionen aufgehoben in %s",
                                    "%u file(s) kept as versions in %s"};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool ReadWhole(const std::string& path, std::string* text) {
  platform::File file;
  if (!file.OpenForReading(path, nullptr)) return false;
  char buffer[4096];
  for (;;) {
    long n = file.Read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

// Removes `name` of `parent` with all it holds, never through a link.
bool RemoveTree(const platform::HeldDirectory& parent, const std::string& name, std::string* err) {
  platform::HeldDirectory directory;
  if (!parent.OpenChild(name, &directory, err)) return false;
  std::vector<platform::HeldEntry> entries;
  if (!directory.List(&entries, err)) return false;
  for (const platform::HeldEntry& entry : entries) {
    platform::EntryKind kind = entry.kind;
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

void CollectFiles(const platform::HeldDirectory& directory, const std::string& prefix,
                  std::vector<std::string>* files) {
  std::vector<platform::HeldEntry> entries;
  if (!directory.List(&entries, nullptr)) return;
  for (const platform::HeldEntry& entry : entries) {
    std::string relative = prefix.empty() ? entry.name : prefix + kSeparator + entry.name;
    bool is_directory = entry.kind == platform::EntryKind::kDirectory;
    platform::EntryStatus status;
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

bool WriteSettings(const std::string& path, const VersionsSettings& settings, std::string* err) {
  platform::File file;
  std::string text = VersionsSettingsText(settings);
  if (!file.CreatePrivate(path, err)) return false;
  if (!file.Write(text.data(), text.size(), err)) return false;
  return file.Close(err);
}

}  // namespace

VersionsSettings ParseVersionsSettings(std::string_view text) {
  VersionsSettings settings;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (name == "keep") {
      unsigned runs = 0;
      bool digits = !value.empty() && value.size() <= 6;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) runs = runs * 10 + static_cast<unsigned>(c - '0');
      }
      if (digits && runs >= 1) settings.keep_runs = runs;
    } else if (name == "mirror") {
      settings.mirror = value == "yes" || value == "on" || value == "ja";
    }
  }
  return settings;
}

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

VersionsSettings ReadVersionsSettings(const std::string& root, bool* has_folder) {
  std::string folder = platform::JoinPath(root, kVersionsFolderName);
  platform::HeldDirectory held;
  bool there = platform::HeldDirectory::OpenRoot(folder, &held, nullptr);
  if (has_folder) *has_folder = there;
  std::string text;
  if (!there || !ReadWhole(platform::JoinPath(folder, kVersionsSettingsName), &text)) return {};
  return ParseVersionsSettings(text);
}

std::string RunFolderName(std::int64_t utc, std::int64_t utc_offset) {
  platform::CalendarTime t;
  if (!platform::ToCalendar(utc, utc_offset, &t)) t = {1970, 1, 1, 0, 0, 0};
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d-%02d-%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return name;
}

namespace {

// Runs in time order: by the time, then a second run in one second after
// the first ("-2" before "-10").
bool RunsInOrder(std::string_view a, std::string_view b) {
  constexpr std::size_t kTimeLength = 19;
  if (a.substr(0, kTimeLength) != b.substr(0, kTimeLength)) return a < b;
  auto number = [](std::string_view name) {
    return name.size() > 20 ? std::stoul(std::string(name.substr(20))) : 1ul;
  };
  return number(a) < number(b);
}

}  // namespace

bool IsRunFolderName(std::string_view name) {
  // "YYYY-MM-DD HH-MM-SS", perhaps with "-N" after it for a second run in one second.
  static constexpr std::string_view kForm = "0000-00-00 00-00-00";
  if (name.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    bool digit = name[i] >= '0' && name[i] <= '9';
    if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return false;
  }
  std::string_view rest = name.substr(kForm.size());
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest[0] != '-') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

VersionsState KeptVersions::Open(const std::string& recipient_root, std::int64_t run_utc,
                                 std::int64_t utc_offset, std::string* err) {
  on_ = false;
  if (!platform::HeldDirectory::OpenRoot(recipient_root, &root_, err))
    return VersionsState::kRefused;
  platform::EntryStatus status;
  if (!root_.Status(kVersionsFolderName, &status, err)) return VersionsState::kRefused;
  if (status.kind == platform::EntryKind::kMissing) return VersionsState::kOff;
  // A link or a file there is no versions folder a run may write into.
  if (!root_.OpenChild(kVersionsFolderName, &folder_, err)) return VersionsState::kRefused;
  platform::EntryStatus root_status;
  platform::EntryStatus folder_status;
  if (!root_.Status(&root_status, err) || !folder_.Status(&folder_status, err))
    return VersionsState::kRefused;
  if (root_status.device != folder_status.device) {
    *err = folder_.shown() + " lies on another file system than " + root_.shown();
    return VersionsState::kRefused;
  }
  std::string text;
  if (ReadWhole(folder_.Shown(kVersionsSettingsName), &text))
    settings_ = ParseVersionsSettings(text);
  run_name_ = RunFolderName(run_utc, utc_offset);
  on_ = true;
  return VersionsState::kOn;
}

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
    unsigned number =
        entry.name.size() > run_name_.size() + 1
            ? static_cast<unsigned>(std::stoul(entry.name.substr(run_name_.size() + 1)))
            : 1;
    last = std::max(last, number);
  }
  std::string name = last == 0 ? run_name_ : run_name_ + '-' + std::to_string(last + 1);
  if (!folder_.MakeDirectory(name, 0700, err)) return false;
  if (!folder_.OpenChild(name, &run_, err)) return false;
  run_name_ = name;
  return true;
}

bool KeptVersions::Keep(const platform::HeldDirectory& parent, std::string_view name,
                        std::string_view relative, std::string* err) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!on_) {
    *err = "no versions folder";
    return false;
  }
  if (!run_.valid() && !MakeRunFolder(err)) return false;
  std::size_t slash = relative.rfind(kSeparator);
  platform::HeldDirectory into;
  const platform::HeldDirectory* target = &run_;
  if (slash != std::string_view::npos) {
    if (!run_.OpenBelow(relative.substr(0, slash), true, &into, err)) return false;
    target = &into;
  }
  if (!parent.MoveTo(name, *target, name, err)) return false;
  ++kept_;
  return true;
}

bool KeptVersions::Keep(std::string_view relative, std::string* err) {
  std::size_t slash = relative.rfind(kSeparator);
  if (slash == std::string_view::npos) return Keep(root_, relative, relative, err);
  platform::HeldDirectory parent;
  if (!root_.OpenBelow(relative.substr(0, slash), false, &parent, err)) return false;
  return Keep(parent, relative.substr(slash + 1), relative, err);
}

unsigned KeptVersions::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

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
  std::sort(runs.begin(), runs.end(), RunsInOrder);
  if (runs.size() <= settings_.keep_runs) return true;
  std::size_t surplus = runs.size() - settings_.keep_runs;
  for (std::size_t i = 0; i < surplus; ++i) {
    if (!RemoveTree(folder_, runs[i], err)) return false;
    ++*removed;
  }
  return true;
}

bool ListKeptVersions(const std::string& root, std::vector<KeptRun>* runs, std::string* err) {
  runs->clear();
  platform::HeldDirectory folder;
  if (!platform::HeldDirectory::OpenRoot(platform::JoinPath(root, kVersionsFolderName), &folder,
                                         err))
    return false;
  std::vector<platform::HeldEntry> entries;
  if (!folder.List(&entries, err)) return false;
  for (const platform::HeldEntry& entry : entries) {
    if (!IsRunFolderName(entry.name)) continue;
    platform::HeldDirectory run;
    if (!folder.OpenChild(entry.name, &run, nullptr)) continue;
    KeptRun kept{entry.name, {}};
    CollectFiles(run, {}, &kept.files);
    std::sort(kept.files.begin(), kept.files.end());
    runs->push_back(std::move(kept));
  }
  std::sort(runs->begin(), runs->end(),
            [](const KeptRun& a, const KeptRun& b) { return RunsInOrder(a.name, b.name); });
  return true;
}

bool TurnVersionsOn(const std::string& root, bool mirror, std::string* err) {
  platform::HeldDirectory held;
  if (!platform::HeldDirectory::OpenRoot(root, &held, err)) return false;
  platform::EntryStatus status;
  if (!held.Status(kVersionsFolderName, &status, err)) return false;
  if (status.kind == platform::EntryKind::kMissing &&
      !held.MakeDirectory(kVersionsFolderName, 0700, err))
    return false;
  std::string folder = platform::JoinPath(root, kVersionsFolderName);
  std::string path = platform::JoinPath(folder, kVersionsSettingsName);
  std::string text;
  VersionsSettings settings;
  if (ReadWhole(path, &text)) settings = ParseVersionsSettings(text);
  if (!text.empty() && (settings.mirror || !mirror)) return true;
  settings.mirror = settings.mirror || mirror;
  return WriteSettings(path, settings, err);
}

bool OpenRunVersions(OperatorServices& ops, const std::string& root, KeptVersions* versions) {
  std::string err;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (versions->Open(root, now, platform::CurrentUtcOffset(), &err) != VersionsState::kRefused)
    return true;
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
  std::string_view relative = platform::PathBelow(shown, versions_.root_shown());
  if (relative.empty()) {
    *err = shown + ": not below " + versions_.root_shown();
    return false;
  }
  if (!versions_.Keep(directory, name, relative, err)) return false;
  ops_.Report({RunAction::kVersion, relative, {}, {}, {}});
  return true;
}
