// Delete-and-copy-all and copy-all: the questions, the program starts, and
// the events that tell what the programs do.
#include "engine/copy_programs.h"

#include <cstdint>
#include <map>
#include <utility>

#include "engine/catalog_record.h"
#include "engine/entry_checks.h"
#include "engine/escaped_text.h"
#include "engine/left_out.h"
#include "engine/mirror_removals.h"
#include "engine/run_line.h"
#include "engine/tree_files.h"
#include "platform/files.h"
#include "platform/held_directory.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/time.h"

namespace {

constexpr TextPair kDeleteAndCopy = {
    "Es werden zuerst alle Empfänger-Dateien gelöscht,\ndanach werden alle Absender-Dateien "
    "kopiert!\n\tNach <Ok> bitte warten ...",
    "First all recipient files are deleted,\nthen copy all sender files!\n\tNach <Ok> bitte "
    "warten ..."};
constexpr TextPair kDeletionFailed = {"Fehler beim Ausführen des DOS-Befehls DELTREE!",
                                      "Error on execution of DOS command DELTREE!"};
constexpr TextPair kCopyFailed = {"Fehler beim Ausführen des DOS-Befehls XCOPY!",
                                  "Error on execution of DOS command XCOPY!"};
constexpr TextPair kDeleteAndCopyDone = {
    "Der Abgleich der Verzeichnisse mit Löschen/Kopieren wurde erfolgreich beendet!\nBitte "
    "warten Sie noch ca. 3 Minuten.",
    "Directories were successful synchronized with Delete Recipient/Copy all!\nPlease wait "
    "about 3 minutes."};
constexpr TextPair kCopyAll = {
    "Es werden alle Dateien vom Absender kopiert!\n\tNach <Ok> bitte warten ...",
    "Copy all sender files!\n\tPlease wait after <Ok> ..."};
constexpr TextPair kCopyAllFailed = {"Fehler beim Ausführen des DOS-Befehls: XCOPY!",
                                     "Error on execution DOS command: XCOPY!"};

constexpr char kDeleteProgram[] = "deltree";
constexpr char kNotStartedReason[] =
    "not found beside the program or on the search path, or not executable";
constexpr char kCopyProgram[] = "xcopy32";
constexpr char kCopyAllProgram[] = "xcopy";

// Why the copy program leaves a file alone: it asks before it overwrites,
// and nobody can answer while it runs hidden.
constexpr std::string_view kRecipientExistsReason = "recipient exists";

// The path words are the entry's Path with the separator and the wildcard
// added as they stand, as the programs have always been given them.
std::string PathWord(const SetupEntry& entry, std::string_view last) {
  std::string word(entry.Path.view());
  word += platform::kPathSeparator;
  word += last;
  return word;
}

// How often a run that waits for a helper program looks at the operator's
// stop request and shows that the program still runs.
constexpr int kWatchMilliseconds = 100;
// Records taken in one go before the stop request is looked at again.
constexpr int kRecordsBetweenLooks = 1024;

/// A file of the tree as a walk before the program found it.
struct WalkedFile {
  std::string relative;
  std::string date;
  std::string time;
  std::string size;

  FileFields fields() const { return {date, time, size}; }
};

std::vector<WalkedFile> WalkFiles(const SetupEntry& entry) {
  std::vector<WalkedFile> files;
  ForEachFileBelow(std::string(entry.Path.view()),
                   [&](std::string_view relative, const FileFields& fields) {
                     files.push_back({std::string(relative), std::string(fields.date),
                                      std::string(fields.time), std::string(fields.size)});
                   });
  return files;
}

/// Keeps the records of the delete program, by path, and passes the
/// operator's stop request and the program's progress on.
class HelperWatch : public ProgramWatch {
 public:
  HelperWatch(OperatorServices& ops, std::string_view program) : ops_(ops), program_(program) {}

  void Record(std::string_view line) override {
    ParsedRunLine parsed;
    if (!ParseRunLine(line, &parsed)) return;
    std::string path = parsed.path;
    records_.push_back(std::move(parsed));
    by_path_.emplace(std::move(path), records_.size() - 1);
  }
  bool StopRequested() override { return ops_.StopRequested(); }
  void StillRunning() override { ops_.HelperRunning(program_); }

  /// The record of `relative`, nullptr when the program wrote none; each is
  /// given out once.
  ParsedRunLine* Take(std::string_view relative) {
    auto found = by_path_.find(std::string(relative));
    if (found == by_path_.end() || taken_[found->second]) return nullptr;
    taken_[found->second] = true;
    return &records_[found->second];
  }
  /// The records not taken, in the order they came.
  std::vector<const ParsedRunLine*> Rest() {
    std::vector<const ParsedRunLine*> rest;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (!taken_[i]) rest.push_back(&records_[i]);
    }
    return rest;
  }
  unsigned Count(RunAction action) const {
    unsigned count = 0;
    for (const ParsedRunLine& record : records_) count += record.action == action;
    return count;
  }
  void Prepare() { taken_.assign(records_.size(), false); }

 private:
  OperatorServices& ops_;
  std::string_view program_;
  std::vector<ParsedRunLine> records_;
  std::multimap<std::string, std::size_t> by_path_;
  std::vector<bool> taken_;
};

bool IsDirectoryRecord(const ParsedRunLine& record) {
  return !record.path.empty() && record.path.back() == platform::kPathSeparator;
}

/// Reports what a copy program did as its records come, with the fields
/// its records tell of each source: nothing of the tree is held, nor looked
/// at again, but a file whose record tells no source (a failure, a stop).
class CopyWatch : public ProgramWatch {
 public:
  /// `files` and `bytes`: the work planned, whose mean size a file whose
  /// copy has begun is shown with until its record tells its own.
  CopyWatch(OperatorServices& ops, std::string_view program, std::string sender_root,
            unsigned files, std::uint64_t bytes)
      : ops_(ops),
        program_(program),
        sender_root_(std::move(sender_root)),
        fields_(platform::CurrentUtcOffset()),
        mean_size_(std::to_string(files > 0 ? bytes / files : 0)) {}

  void Record(std::string_view line) override {
    if (PassedOnProgress(line)) return;
    if (!ParseRunLine(line, &record_)) return;
    RunEvent event{record_.action, record_.path, record_.reason, {}, {}};
    if (IsDirectoryRecord(record_)) {
      // A directory that failed is no file that could not be copied.
      if (record_.action == RunAction::kFail) event.operation = FailedOperation::kCopyDirectory;
      ops_.Report(event);
      return;
    }
    if (record_.action == RunAction::kLeaveOut) {
      ops_.Report(event);
      return;
    }
    RecordedSource source;
    if (ParseRecordedSource(record_.sides, &source) || LookUp(record_.path, &source)) {
      fields_.Put(fields_record_, source.last_write_utc, source.size);
      event.sender = {{fields_record_ + kDateOffset, kDateLength},
                      {fields_record_ + kTimeOffset, kTimeLength},
                      {fields_record_ + kSizeOffset, kSizeLength}};
    }
    ops_.HelperHandled(record_.path, source.size);
    ops_.Report(event);
  }
  bool StopRequested() override { return ops_.StopRequested(); }
  void StillRunning() override { ops_.HelperRunning(program_); }

 private:
  // A "staged" record: a copy has begun, of a file of about the mean size.
  bool PassedOnProgress(std::string_view line) {
    if (line.substr(0, kStagedRecord.size()) != kStagedRecord ||
        line.substr(kStagedRecord.size(), 1) != "\t")
      return false;
    std::string path;
    if (UnescapeText(line.substr(kStagedRecord.size() + 1), &path))
      ops_.HelperProgress({RunAction::kCreate, path, {}, {{}, {}, mean_size_}, {}});
    return true;
  }

  /// The sender's file `relative` as it stands now, without following a
  /// link below the root.
  bool LookUp(std::string_view relative, RecordedSource* source) const {
    platform::HeldDirectory root;
    platform::HeldDirectory directory;
    platform::EntryStatus status;
    std::string err;
    if (!platform::HeldDirectory::OpenRoot(sender_root_, &root, &err) ||
        !root.OpenBelow(platform::ParentPath(relative), false, &directory, &err) ||
        !directory.Status(platform::LastName(relative), &status, &err) ||
        status.kind != platform::EntryKind::kFile)
      return false;
    *source = {status.modification.seconds, status.size};
    return true;
  }

  OperatorServices& ops_;
  std::string_view program_;
  std::string sender_root_;
  RecordFieldWriter fields_;
  std::string mean_size_;
  ParsedRunLine record_;
  char fields_record_[kPathOffset] = {};
};

// The program's full path and its arguments; false when it is nowhere.
bool CommandLine(const std::string& program, const std::vector<std::string>& arguments,
                 std::vector<std::string>* argv) {
  std::string path = platform::FindProgram(program);
  if (path.empty()) return false;
  argv->reserve(arguments.size() + 1);
  argv->push_back(path);
  argv->insert(argv->end(), arguments.begin(), arguments.end());
  return true;
}

}  // namespace

bool SystemProgramRunner::Start(const std::string& program,
                                const std::vector<std::string>& arguments, bool wait,
                                int* exit_status) {
  std::vector<std::string> argv;
  if (!CommandLine(program, arguments, &argv)) return false;
  platform::StartResult result =
      platform::StartHidden(argv, wait ? platform::Wait::kForExit : platform::Wait::kNo);
  if (exit_status) *exit_status = result.exit_status;
  return result.started;
}

bool SystemProgramRunner::Run(const std::string& program, const std::vector<std::string>& arguments,
                              ProgramWatch& watch, int* exit_status) {
  std::vector<std::string> argv;
  if (!CommandLine(program, arguments, &argv)) return false;
  platform::ReportingProgram helper;
  if (!helper.Start(argv)) return false;
  bool stopping = false;
  int records = 0;
  std::string line;
  while (true) {
    platform::ReportingProgram::Read read = helper.ReadLine(&line, kWatchMilliseconds);
    if (read == platform::ReportingProgram::Read::kEnd) break;
    if (read == platform::ReportingProgram::Read::kLine) {
      watch.Record(line);
      if (++records % kRecordsBetweenLooks != 0) continue;
    }
    watch.StillRunning();
    if (!stopping && watch.StopRequested()) {
      helper.Stop();
      stopping = true;
    }
  }
  int status = helper.Wait();
  if (exit_status) *exit_status = status;
  return true;
}

void CopyPrograms::ReportFailure(FailedOperation operation, std::string_view path,
                                 std::string_view reason) const {
  RunEvent event{RunAction::kFail, path, reason, {}, {}};
  event.operation = operation;
  ops.Report(event);
}

bool CopyPrograms::PassedOver(std::string_view relative) const {
  // The versions folder is the recipient's own, never copied nor deleted.
  std::string_view first = relative.substr(0, relative.find(platform::kPathSeparator));
  if (first == kVersionsFolderName && first.size() < relative.size()) return true;
  return exclusions && exclusions->ExcludingPath(relative, false);
}

bool CopyPrograms::NamedPassedOver(std::string_view relative, std::set<std::string>* named) const {
  if (!PassedOver(relative)) return false;
  std::string_view first = relative.substr(0, relative.find(platform::kPathSeparator));
  if (!exclusions || first == kVersionsFolderName) return true;
  for (std::size_t cut = relative.find(platform::kPathSeparator);;
       cut = relative.find(platform::kPathSeparator, cut + 1)) {
    std::string_view entry = relative.substr(0, cut);
    const ExclusionRule* rule = exclusions->Excluding(entry, cut != std::string_view::npos);
    if (rule) {
      if (named->insert(std::string(entry)).second)
        ReportLeftOut(ops, nullptr, LeftOutKind::kExcluded, entry, RuleOrigin(*rule));
      return true;
    }
    if (cut == std::string_view::npos) return true;
  }
}

void CopyPrograms::ReportCopyAll(bool recipient_emptied) const {
  std::string root(recipient.Path.view());
  std::set<std::string> named;
  ForEachFileBelow(
      std::string(sender.Path.view()), [&](std::string_view relative, const FileFields& fields) {
        if (NamedPassedOver(relative, &named)) return;
        if (!recipient_emptied && platform::PathExists(platform::JoinPath(root, relative))) {
          ops.Report({RunAction::kKeep, relative, kRecipientExistsReason, fields, {}});
          return;
        }
        ops.Report({RunAction::kCreate, relative, {}, fields, {}});
      });
}

void CopyPrograms::ReportDeletions() const {
  std::set<std::string> named;
  ForEachFileBelow(std::string(recipient.Path.view()),
                   [&](std::string_view relative, const FileFields& fields) {
                     if (NamedPassedOver(relative, &named) || relative == kPatternFileName) return;
                     ops.Report({RunAction::kDelete, relative, {}, {}, fields});
                   });
}

// "deltree ended with exit status 2", as the program's end is told.
void CopyPrograms::ReportEnd(const char* program, int exit_status) const {
  if (exit_status == 0) return;
  ReportFailure(
      FailedOperation::kRun, program,
      exit_status < 0 ? "killed by a signal" : "exit status " + std::to_string(exit_status));
}

// Runs a copy program to its end and reports what it says it did, as it
// says it.
bool CopyPrograms::StartCopy(const char* program) const {
  if (!ops.WaitsForCopyPrograms()) return runner.Start(program, CopyArguments(), false, nullptr);
  // The program's work, told before it starts: the files a walk finds,
  // counted, not held; the records then tell each file's fields.
  unsigned files = 0;
  std::uint64_t bytes = 0;
  ForEachFileBelow(std::string(sender.Path.view()),
                   [&](std::string_view relative, const FileFields& fields) {
                     if (PassedOver(relative)) return;
                     ++files;
                     bytes += LeadingNumber(fields.size);
                   });
  ops.WorkPlanned(files, bytes);
  CopyWatch copy(ops, program, std::string(sender.Path.view()), files, bytes);
  int exit_status = -1;
  if (!runner.Run(program, CopyArguments(), copy, &exit_status)) return false;
  tally->copy_ran = true;
  // A program that our stop ended did what it was asked to; that is no failure.
  if (exit_status != 0 && !ops.StopRequested()) {
    ReportEnd(program, exit_status);
    tally->program_failed = true;
  }
  return true;
}

std::vector<std::string> CopyPrograms::CopyArguments() const {
  std::vector<std::string> arguments = {"/V", "/E", "/H", "/R", "/-Y"};
  arguments.insert(arguments.end(), exclusion_switches.begin(), exclusion_switches.end());
  arguments.push_back(PathWord(sender, "*.*"));
  arguments.push_back(PathWord(recipient, "*.*"));
  return arguments;
}

std::vector<std::string> CopyPrograms::DeleteArguments() const {
  std::vector<std::string> arguments = {"/Y"};
  arguments.insert(arguments.end(), exclusion_switches.begin(), exclusion_switches.end());
  // The recipient's pattern file stays, whoever made it: it says what stays.
  if (platform::PathExists(platform::JoinPath(recipient.Path.view(), kPatternFileName)))
    arguments.push_back(std::string("/TREE-OWN:") + kPatternFileName);
  arguments.push_back(PathWord(recipient, "."));
  return arguments;
}

bool CopyPrograms::Confirm(const TextPair& text) const { return dry() || AskOkCancel(ops, text); }

ProgramsOutcome CopyPrograms::DeleteAndCopyAll() const {
  // Emptying a recipient that holds the sender would destroy the sender's
  // files; a recipient inside the sender would be copied into itself.
  if (RefuseRelatedDirectories(ops, sender, recipient)) return ProgramsOutcome::kRefused;
  // An unmounted stick leaves an empty mount point: deleting the recipient
  // would then lose everything and copy nothing.
  if (!platform::DirectoryHasEntries(sender.Path.c_str())) {
    ShowInformation(ops, kNothingToCopy.Get());
    return ProgramsOutcome::kRefused;
  }
  if (!Confirm(kDeleteAndCopy)) return ProgramsOutcome::kCancelled;
  unsigned failed_before = ops.tally().failed_copies();
  bool keeping = versions && versions->on();
  if (dry()) {
    if (keeping) {
      KeepRecipientContents(ops, std::string(recipient.Path.view()), *exclusions, *versions,
                            execution);
    } else {
      ReportDeletions();
    }
    ReportCopyAll(true);
    return ProgramsOutcome::kFinished;
  }

  // A stop before either program counts nothing as done.
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  bool failed = false;
  if (keeping) {
    // The deletion program then finds nothing of the tree left to remove.
    RemovalResult kept = KeepRecipientContents(ops, std::string(recipient.Path.view()), *exclusions,
                                               *versions, execution);
    if (kept.stopped) return ProgramsOutcome::kStopped;
    failed = kept.failed > 0;
  }
  // A file that could not be kept is not deleted either: it would be lost;
  // its failure is told, and the copy program asks before it replaces it.
  if (!failed) failed = !EmptyRecipient();
  // Copying onto a half-emptied recipient is not begun once a stop was asked for.
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  if (!StartCopy(kCopyProgram)) {
    ReportFailure(FailedOperation::kRun, kCopyProgram, kNotStartedReason);
    ShowError(ops, kCopyFailed.Get());
    failed = true;
  } else if (!ops.WaitsForCopyPrograms()) {
    // The walk that tells what the copy does goes on beside it.
    ReportCopyAll(true);
  }
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  ops.WorkEnded();
  ShowInformation(ops, kDeleteAndCopyDone.Get());
  return failed || CopiesFailedSince(failed_before) ? ProgramsOutcome::kFailures
                                                    : ProgramsOutcome::kFinished;
}

// Runs the delete program and reports each file it removed, with the fields
// a walk before it found; false when it failed.
bool CopyPrograms::EmptyRecipient() const {
  std::vector<WalkedFile> files = WalkFiles(recipient);
  HelperWatch deletion(ops, kDeleteProgram);
  int exit_status = -1;
  bool started = runner.Run(kDeleteProgram, DeleteArguments(), deletion, &exit_status);
  tally->deletion_ran = started;
  deletion.Prepare();
  tally->removed = deletion.Count(RunAction::kDelete);
  for (const WalkedFile& file : files) {
    ParsedRunLine* record = deletion.Take(file.relative);
    if (!record) continue;
    RunEvent event{record->action, file.relative, record->reason, {}, file.fields()};
    if (record->action == RunAction::kFail) event.operation = FailedOperation::kEmpty;
    ops.Report(event);
  }
  for (const ParsedRunLine* record : deletion.Rest()) {
    if (record->action == RunAction::kDelete && IsDirectoryRecord(*record)) continue;
    RunEvent event{record->action, record->path, record->reason, {}, {}};
    if (record->action == RunAction::kFail) event.operation = FailedOperation::kEmpty;
    ops.Report(event);
  }
  if (started && exit_status == 0) return true;
  if (started && ops.StopRequested()) return false;
  ReportFailure(FailedOperation::kEmpty, recipient.Path.view(),
                started ? std::string(kDeleteProgram) + " ended with exit status " +
                              std::to_string(exit_status)
                        : std::string(kDeleteProgram) + ": " + kNotStartedReason);
  // A deletion that a stop ended has failed too; that is no news.
  if (!ops.StopRequested()) ShowError(ops, kDeletionFailed.Get());
  return false;
}

const TextPair& CopyAllQuestion() { return kCopyAll; }
const TextPair& DeleteAndCopyQuestion() { return kDeleteAndCopy; }
const TextPair& DeleteAndCopyDone() { return kDeleteAndCopyDone; }

ProgramsOutcome CopyPrograms::OfferCopyAll() const {
  // Only an OK of the operator starts the copy, also when a failed catalog
  // has closed the dialog already.
  if (!Confirm(kCopyAll)) return ProgramsOutcome::kCancelled;
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  unsigned failed_before = ops.tally().failed_copies();
  // Into an empty recipient every file is a creation, and the walk that
  // tells so goes on beside the copy; otherwise it looks at each target
  // before the copy has made any.
  bool waits = !dry() && ops.WaitsForCopyPrograms();
  bool empty = !platform::DirectoryHasEntries(recipient.Path.c_str());
  if (!empty && !waits) ReportCopyAll(false);
  if (dry() || StartCopy(kCopyAllProgram)) {
    if (empty && !waits) ReportCopyAll(true);
    if (waits && ops.StopRequested()) return ProgramsOutcome::kStopped;
    return CopiesFailedSince(failed_before) ? ProgramsOutcome::kFailures
                                            : ProgramsOutcome::kFinished;
  }
  ReportFailure(FailedOperation::kRun, kCopyAllProgram, kNotStartedReason);
  ShowError(ops, kCopyAllFailed.Get());
  return ProgramsOutcome::kFailures;
}
