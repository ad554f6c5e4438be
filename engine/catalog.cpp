// The directory scanner that writes a catalog: depth first, a directory's own
// files before its subdirectories, records gathered into large writes.
#include "engine/catalog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "engine/catalog_listing.h"
#include "engine/kept_versions.h"
#include "engine/left_out.h"
#include "engine/same_second.h"
#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/path.h"
#include "platform/staging.h"
#include "platform/time.h"

namespace {

// "%s" is the catalog file name as the caller passed it.
constexpr TextPair kCannotCreateText = {
    "Es konnte keine Datei %s erzeugt/geöffnet werden, bitte Pfad... prüfen!",
    "Cannot create/open file %s , please proof path...!"};
constexpr TextPair kListingFailedText = {"FindFirstFile: INVALID_HANDLE_VALUE",
                                         "FindFirstFile: INVALID_HANDLE_VALUE"};
// "%s" the catalog file name, then the system's reason on a line of its own.
constexpr TextPair kCannotWriteText = {
    "Die Datei %s konnte nicht vollständig geschrieben werden, bitte Speicherplatz... prüfen!",
    "Cannot write file %s completely, please proof disk space...!"};
// "%u" how many files, "%s" the first of them.
constexpr TextPair kLeftOutText = {
    "%u Datei(en) mit mehr als 259 Zeichen im Pfad wurden nicht in die Liste aufgenommen!\n"
    "Die erste: %s",
    "%u file(s) with more than 259 characters in the path were left out of the list!\n"
    "The first: %s"};

enum class Recurse { kNo, kYes };

// Records collect here and go out in large writes; the catalog of a big tree
// would otherwise cost one system call per file.
constexpr std::size_t kRecordsPerWrite = 2048;

// The one catalog file of the process, open only while BuildCatalog runs.
class CatalogFile {
 public:
  bool Create(const char* path, std::string* err) {
    used_ = 0;
    failed_ = false;
    error_.clear();
    return file_.CreatePrivate(path, err);
  }

  // Room for one record at the end of the buffer.
  char* NextRecord() {
    if (used_ == sizeof buffer_) Flush();
    char* record = buffer_ + used_;
    used_ += kCatalogRecordSize;
    return record;
  }

  // Writes what is left and closes; false when any write failed.
  bool Close() {
    Flush();
    std::string err;
    if (!file_.Close(&err) && !failed_) {
      failed_ = true;
      error_ = err;
    }
    return !failed_;
  }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  void Flush() {
    if (!failed_ && used_ > 0 && !file_.Write(buffer_, used_, &error_)) failed_ = true;
    // After a failure records are dropped: a catalog with a gap in it would
    // make the comparison copy or skip the wrong files.
    used_ = 0;
  }

  platform::File file_;
  char buffer_[kRecordsPerWrite * kCatalogRecordSize];
  std::size_t used_ = 0;
  bool failed_ = false;
  std::string error_;
};

// The state of the catalog being written.
struct CatalogRun {
  CatalogFile file;
  RecordFieldWriter fields{0};
  unsigned left_out = 0;
  std::string first_left_out;
  // Records written and listings failed so far, to tell a directory without
  // files from one that could not be listed.
  std::uint64_t written = 0;
  unsigned listing_failures = 0;
  CatalogGaps* gaps = nullptr;
  // The run's rules, none when null, matched against paths below the start
  // directory, whose text is this long.
  const Exclusions* exclusions = nullptr;
  std::size_t start_length = 0;
  std::string relative;
  // The directories listed without a staged copy in them, when asked for.
  LeftoverFreeDirectories* leftover_free = nullptr;
  // Records counted and not written: the catalog stays empty.
  bool count_only = false;
  // How the run names what the scan leaves out; none: by full path, at once.
  LeftOutNames* left_out_names = nullptr;
};

CatalogRun run;

/// Tells of an entry the scan leaves out, as the run names them.
void NameLeftOut(OperatorServices& ops, LeftOutKind kind, std::string_view path,
                 std::string_view detail = {}) {
  ReportLeftOut(ops, run.left_out_names, kind, path, detail);
}

// The rule that leaves out `name` of `directory`; a left-out
// entry is named once, where the scan meets it first.
// The path of `name` in `directory` below the start directory, in
// `run.relative`.
const std::string& RelativeBelowStart(std::string_view directory, std::string_view name) {
  run.relative.clear();
  if (directory.size() > run.start_length) {
    run.relative.append(directory.substr(run.start_length + 1));
    run.relative += platform::kPathSeparator;
  }
  run.relative.append(name);
  return run.relative;
}

const ExclusionRule* ExcludingRule(std::string_view directory, std::string_view name,
                                   bool is_directory) {
  if (!run.exclusions || run.exclusions->empty()) return nullptr;
  return run.exclusions->Excluding(RelativeBelowStart(directory, name), is_directory);
}

bool ReportedExcluded(OperatorServices& ops, std::string_view directory, std::string_view name,
                      bool is_directory) {
  const ExclusionRule* rule = ExcludingRule(directory, name, is_directory);
  if (!rule) return false;
  NameLeftOut(ops, LeftOutKind::kExcluded, RecordPath(directory, name), RuleOrigin(*rule));
  return true;
}

void NoteLeftOut(std::string_view directory, std::string_view name) {
  if (run.left_out++ > 0) return;
  run.first_left_out = RecordPath(directory, name);
}

// Appends the record of `entry`, which lies in `directory`; the full path
// is within the limit.
void WriteCatalogRecord(const platform::DirectoryEntry& entry, std::string_view directory) {
  if (run.gaps && !entry.name.empty() && entry.name.back() == kPathFill)
    run.gaps->fill_ended.push_back({run.written, RecordPath(directory, entry.name)});
  if (run.gaps && MayHaveLandedInItsSecond(entry.change_lag_ns))
    run.gaps->same_second.insert(RelativeBelowStart(directory, entry.name));
  ++run.written;
  if (run.count_only) return;
  WriteRecord(run.file.NextRecord(), run.fields, entry.last_write_utc, entry.size, directory,
              entry.name);
}

bool MatchWildcard(std::string_view pattern, std::string_view name);

void ShowListingFailed(OperatorServices& ops, std::string_view directory, const std::string& err) {
  ++run.listing_failures;
  RunEvent event{RunAction::kFail, directory, err, {}, {}};
  event.operation = FailedOperation::kList;
  ops.Report(event);
  ops.ShowPrompt(kListingFailedText.Get(), kErrorCaption.Get(), false);
  ops.CmOk();
}

// A directory below the start directory that cannot be listed: the scan goes
// on without its subtree, which the caller keeps out of the comparison.
void LeaveOutUnlisted(OperatorServices& ops, std::string_view directory, const std::string& err) {
  ++run.listing_failures;
  RunEvent event{RunAction::kFail, directory, err, {}, {}};
  event.operation = FailedOperation::kList;
  ops.Report(event);
  if (run.gaps) run.gaps->directories.emplace_back(directory);
}

void ReportCatalogFailure(OperatorServices& ops, std::string_view catalog_file,
                          const std::string& err) {
  RunEvent event{RunAction::kFail, catalog_file, err, {}, {}};
  event.operation = FailedOperation::kWrite;
  ops.Report(event);
}

// Records the files of `directory` that match `name_pattern` and, with
// `recurse`, those of every directory below it; the number of records. The
// listings come from `tree`, each directory's as it is met.
unsigned ScanDirectory(OperatorServices& ops, TreeListing& tree, ListedDirectory& directory,
                       std::string_view name_pattern, Recurse recurse, bool start_directory) {
  ops.StepProgress();
  tree.Await(directory);
  std::string_view text = directory.text;
  if (!directory.listed) {
    if (start_directory) {
      ShowListingFailed(ops, text, directory.error);
    } else {
      LeaveOutUnlisted(ops, text, directory.error);
    }
    return 0;
  }
  unsigned count = 0;
  bool has_subdirectory = false;
  bool staged_copies = false;
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    platform::DirectoryEntry entry = directory.Entry(i);
    // A stop is honoured between entries: a directory may hold millions,
    // each matched against every pattern.
    if (ops.StopRequested()) {
      directory.Forget();
      return count;
    }
    // Any entry of the staged name's pattern, whoever made it, has the
    // copies look at this directory for leftovers themselves.
    if (!entry.is_directory && platform::IsStagingName(entry.name)) staged_copies = true;
    if (entry.left_out != platform::LeftOut::kNone) {
      NameLeftOut(ops, LeftOutKindOf(entry.left_out), RecordPath(text, entry.name), entry.reason);
      continue;
    }
    if (entry.is_directory) {
      if (recurse == Recurse::kNo) continue;
      // The recipient's kept versions are its own, not part of its tree.
      if (start_directory && entry.name == kVersionsFolderName) continue;
      if (ReportedExcluded(ops, text, entry.name, true)) continue;
      if (EntersDirectory(entry)) {
        has_subdirectory = true;
      } else {
        NameLeftOut(ops, LeftOutKind::kDotDirectory, RecordPath(text, entry.name));
      }
      continue;
    }
    // A copy in the making (or one an interrupted run left) is no file of the tree.
    if (platform::IsOurStagedCopy(entry.name)) continue;
    if (!MatchWildcard(name_pattern, entry.name)) continue;
    if (ReportedExcluded(ops, text, entry.name, false)) continue;
    if (!FitsPathLimit(text, entry.name)) {
      NoteLeftOut(text, entry.name);
      NameLeftOut(ops, LeftOutKind::kPathTooLong, RecordPath(text, entry.name));
      continue;
    }
    WriteCatalogRecord(entry, text);
    ++count;
  }
  if (run.leftover_free && !staged_copies)
    run.leftover_free->Add(text.size() > run.start_length ? text.substr(run.start_length + 1)
                                                          : std::string_view());
  if (!has_subdirectory || run.file.failed()) {
    directory.Forget();
    return count;
  }

  std::size_t child = 0;
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    platform::DirectoryEntry entry = directory.Entry(i);
    if (!EntersDirectory(entry)) continue;
    ListedDirectory* below = directory.children[child++].get();
    if (ExcludingRule(text, entry.name, true)) {
      if (below) tree.Skip(*below);
      continue;
    }
    if (below) {
      std::uint64_t written = run.written;
      unsigned listing_failures = run.listing_failures;
      count += ScanDirectory(ops, tree, *below, name_pattern, recurse, false);
      // A comparison makes a directory only for a file inside it.
      if (run.written == written && run.listing_failures == listing_failures) {
        NameLeftOut(ops, LeftOutKind::kNoFiles, below->text);
      }
    } else {
      // Too long to be listed at all, as any listing that fails.
      ops.StepProgress();
      LeaveOutUnlisted(ops, RecordPath(text, entry.name),
                       "directory text longer than " + std::to_string(platform::kMaxDirectoryText) +
                           " characters");
    }
    // A stopped run compares nothing: the rest of the tree need not be read.
    if (run.file.failed() || ops.StopRequested()) break;
  }
  directory.Forget();
  return count;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  std::size_t at = 0;  // position in name
  for (std::size_t p = 0;; ++p) {
    if (p == pattern.size()) return at == name.size();
    char c = pattern[p];
    if (c == '*') {
      // No backtracking: only the first occurrence of the character after
      // the '*' is tried, compared exactly; that character is then matched
      // like any other in the next round.
      if (p + 1 == pattern.size()) {
        at = name.size();
        continue;
      }
      std::size_t found = name.find(pattern[p + 1], at);
      at = found == std::string_view::npos ? name.size() : found;
      continue;
    }
    // A '?' needs a character to stand for, like any other pattern character.
    if (at == name.size()) return false;
    if (c != '?' && FoldAscii(c) != FoldAscii(name[at])) return false;
    ++at;
  }
}

}  // namespace

int MatchWildcard(const char* pattern, const char* name) {
  return MatchWildcard(std::string_view(pattern), std::string_view(name)) ? 1 : 0;
}

std::string CatalogStartDirectory(std::string_view entry_pattern) {
  // Only the last separator splits: the start directory is the entry's Path
  // unchanged, even when it ends in a separator itself.
  std::size_t cut = entry_pattern.rfind(platform::kPathSeparator);
  if (cut == std::string_view::npos) return {};
  return std::string(entry_pattern.substr(0, std::min(cut, kDirectoryTextCapacity)));
}

namespace {

enum class Records { kWritten, kCounted };

unsigned ScanIntoCatalog(OperatorServices& ops, const char* catalog_file, const char* entry_pattern,
                         CatalogGaps* gaps, const Exclusions* exclusions, TreeListing* listed,
                         LeftoverFreeDirectories* leftover_free, LeftOutNames* left_out,
                         Records records, bool whole = false) {
  Recurse recurse = whole || ops.Subdirectories() ? Recurse::kYes : Recurse::kNo;
  std::string err;
  if (!run.file.Create(catalog_file, &err)) {
    ReportCatalogFailure(ops, catalog_file, err);
    ops.ShowPrompt(FormatText(kCannotCreateText.Get(), catalog_file).c_str(), kErrorCaption.Get(),
                   false);
    ops.CmOk();
    return 0;
  }
  run.fields = RecordFieldWriter(platform::CurrentUtcOffset());
  run.left_out = 0;
  run.first_left_out.clear();
  run.written = 0;
  run.listing_failures = 0;
  run.gaps = gaps;
  run.leftover_free = leftover_free;
  run.count_only = records == Records::kCounted;
  run.left_out_names = left_out;

  std::string_view pattern(entry_pattern);
  std::string_view name_pattern = platform::LastName(pattern);
  std::string start = CatalogStartDirectory(entry_pattern);
  std::optional<TreeListing> own;
  if (!listed || listed->root().text != start) {
    own.emplace(start, TreeListing::WorkersForThisMachine());
    listed = &*own;
  }
  // Without subdirectories the start directory's listing is all there is to list.
  if (recurse == Recurse::kNo) listed->Stop();

  run.exclusions = exclusions;
  run.start_length = start.size();
  unsigned count = ScanDirectory(ops, *listed, listed->root(), name_pattern, recurse, true);
  run.gaps = nullptr;
  run.exclusions = nullptr;
  run.leftover_free = nullptr;
  run.count_only = false;
  run.left_out_names = nullptr;
  if (leftover_free) leftover_free->Seal();

  if (!run.file.Close()) {
    ReportCatalogFailure(ops, catalog_file, run.file.error());
    std::string text = FormatText(kCannotWriteText.Get(), catalog_file);
    text += "\n(" + run.file.error() + ")";
    ops.ShowPrompt(text.c_str(), kErrorCaption.Get(), false);
    ops.CmOk();
    return 0;
  }
  if (run.left_out > 0) {
    std::string text = FormatText(kLeftOutText.Get(), run.left_out, run.first_left_out.c_str());
    ops.ShowPrompt(text.c_str(), kErrorCaption.Get(), false);
  }
  return count;
}

}  // namespace

unsigned BuildCatalog(OperatorServices& ops, const char* catalog_file, const char* entry_pattern,
                      CatalogGaps* gaps, const Exclusions* exclusions, TreeListing* listed,
                      LeftoverFreeDirectories* leftover_free, LeftOutNames* left_out) {
  return ScanIntoCatalog(ops, catalog_file, entry_pattern, gaps, exclusions, listed, leftover_free,
                         left_out, Records::kWritten);
}

unsigned CountCatalog(OperatorServices& ops, const char* catalog_file, const char* entry_pattern,
                      CatalogGaps* gaps, const Exclusions* exclusions, LeftOutNames* left_out) {
  return ScanIntoCatalog(ops, catalog_file, entry_pattern, gaps, exclusions, nullptr, nullptr,
                         left_out, Records::kCounted);
}

unsigned BuildWholeCatalog(OperatorServices& ops, const char* catalog_file,
                           const char* entry_pattern, CatalogGaps* gaps,
                           const Exclusions* exclusions, LeftOutNames* left_out) {
  return ScanIntoCatalog(ops, catalog_file, entry_pattern, gaps, exclusions, nullptr, nullptr,
                         left_out, Records::kWritten, true);
}
