// The comparison pass: the rules and prompts that decide, record by record of
// the sender catalog, what becomes of each file; the copies go to a Copies.
#include "engine/catalog_compare.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog_record.h"
#include "engine/exclusions.h"
#include "engine/local_copies.h"
#include "engine/moves.h"
#include "engine/recipient_index.h"
#include "engine/same_second.h"
#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/held_directory.h"
#include "platform/path.h"

namespace {

constexpr TextPair kSenderTip = {"Tip: Ok-Schaltfeld", "Tip: Ok button"};
constexpr TextPair kRecipientTip = {"Tip: Abbrechen-Schaltfeld", "Tip: Cancel button"};
constexpr TextPair kDifferentCaption = {"Dateien unterscheiden sich! Übernehmen ?",
                                        "Files are different! Accept copy ?"};
constexpr TextPair kMissingCaption = {"Datei existiert noch nicht! Anlegen ?",
                                      "File not found! Create ?"};
// After the missing file's path: "%s" the recipient's file it is made from.
constexpr TextPair kMovedFrom = {"\n(verschoben von %s)", "\n(moved from %s)"};
constexpr TextPair kCopiedFrom = {"\n(Kopie vom Empfänger: %s)",
                                  "\n(copied from the recipient: %s)"};

// Why a file stays as the recipient holds it; machine words, as in the
// preview's lines, in either language.
constexpr std::string_view kRecipientNewerReason = "recipient newer";
// The copy program's word for a file it found there and left alone.
constexpr std::string_view kRecipientExistsReason = "recipient exists";
constexpr std::string_view kSenderNotLargerReason = "sender not larger";
// Why a pair whose dates agree is copied all the same.
constexpr std::string_view kContentDiffersReason = "content differs";

// The reason of a copy that is never tried.
constexpr std::string_view kOutsideEntryReason = "catalog record outside the entry's directory";
constexpr std::string_view kTooManyRecordsReason = "more records than the comparison can hold";

/// The size of the file `relative` below `root`, reached as the copies reach
/// it (no link followed below the root); false where it cannot be told.
bool RealSize(std::string_view root, std::string_view relative, std::uint64_t* size) {
  platform::EntryStatus status;
  if (!StatusBelow(root, relative, &status) || status.kind != platform::EntryKind::kFile)
    return false;
  *size = status.size;
  return true;
}

/// One comparison pass: the two entries, the flags fixed at its start and
/// where its copies go.
class Pass {
 public:
  Pass(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient, Copies& copies)
      : ops_(ops),
        sender_(sender),
        recipient_(recipient),
        mode_(ops.GetSyncMode()),
        asks_(!ops.Quiet() && copies.AsksOperator()),
        copies_(copies),
        copied_before_(ops.tally().copied()),
        failed_before_(ops.tally().failed_copies()) {}

  /// The sender record handled next; its number tags its copy.
  void set_record(std::size_t record) { record_ = record; }

  bool copy_all() const { return mode_ == SyncMode::kCopyAll || extras_.copy_everything; }
  bool KeepsPatternFile() const { return extras_.pattern_file_stays; }

  void HandleDifferingPair(const CatalogRecordView& sender, std::string_view relative,
                           const RecipientIndex::Entry& recipient) {
    // Ten digits clamp sizes from 10^10 bytes: two such files are told apart
    // by the sizes the file system holds.
    std::string sender_size(sender.size);
    std::string recipient_size(recipient.size);
    if (!extras_.tree_elsewhere && mode_ != SyncMode::kDateTime &&
        (LeadingNumber(sender.size) >= kLargestRecordableSize ||
         LeadingNumber(recipient.size) >= kLargestRecordableSize)) {
      std::uint64_t sender_bytes = 0;
      std::uint64_t recipient_bytes = 0;
      if (RealSize(sender_.Path.view(), relative, &sender_bytes) &&
          RealSize(recipient_.Path.view(), recipient.relative, &recipient_bytes)) {
        sender_size = std::to_string(sender_bytes);
        recipient_size = std::to_string(recipient_bytes);
      }
    }
    bool preferred = IsSenderPreferred(mode_, sender.date, recipient.date, sender.time,
                                       recipient.time, sender_size, recipient_size);
    int answer = preferred ? kAnswerOk : kAnswerCancel;
    RunEvent event{RunAction::kOverwrite, relative, {}, Fields(sender), Fields(recipient)};
    // The reason the tip gives for keeping the recipient's file.
    std::string_view keep_reason =
        mode_ == SyncMode::kDateTime ? kRecipientNewerReason : kSenderNotLargerReason;
    if (Asks()) {
      std::string text;
      AppendLine(&text, sender_, relative, sender.date, sender.time, sender.size);
      AppendLine(&text, recipient_, recipient.relative, recipient.date, recipient.time,
                 recipient.size);
      text += '\n';
      text += preferred ? kSenderTip.Get() : kRecipientTip.Get();
      answer = ops_.ShowPrompt(text.c_str(), kDifferentCaption.Get(), true);
      if (answer != kAnswerOk) {
        event.action = RunAction::kDecline;
        if (!preferred) event.reason = keep_reason;
        ops_.Report(event);
        return;
      }
    }
    if (answer == kAnswerOk) {
      Copy(relative, PlannedCopy::Retry::kNo, event);
      return;
    }
    event.action = RunAction::kKeep;
    event.reason = keep_reason;
    ops_.Report(event);
  }

  /// A pair with equal date and time texts: nothing is done, whatever the
  /// sizes, unless a content check found their bytes differ.
  void HandleEqualPair(const CatalogRecordView& sender, std::string_view relative,
                       const RecipientIndex::Entry& recipient) {
    if (content_differs_ && content_differs_->count(std::string(relative))) {
      Copy(relative, PlannedCopy::Retry::kNo,
           {RunAction::kOverwrite, relative, kContentDiffersReason, Fields(sender),
            Fields(recipient)});
      return;
    }
    ops_.Report({RunAction::kKeep, relative, kUnchangedReason, Fields(sender), Fields(recipient)});
  }

  void HandleMissingFile(const CatalogRecordView& sender, std::string_view relative) {
    int answer = kAnswerOk;
    RunEvent event{RunAction::kCreate, relative, {}, Fields(sender), {}};
    const std::string* from = extras_.moves ? extras_.moves->From(relative) : nullptr;
    if (from) {
      event.action = extras_.moves->renames ? RunAction::kMove : RunAction::kRecipientCopy;
      if (!extras_.moves->renames) event.reason = kFromRecipientReason;
      event.from = *from;
    }
    if (Asks()) {
      std::string text(sender_.Name.view());
      text += platform::kPathSeparator;
      text += relative;
      if (from)
        text += FormatText(
            extras_.moves->renames ? kMovedFrom.Get() : kCopiedFrom.Get(),
            (std::string(recipient_.Name.view()) + platform::kPathSeparator + *from).c_str());
      answer = ops_.ShowPrompt(text.c_str(), kMissingCaption.Get(), true);
    }
    if (answer == kAnswerOk) {
      if (from) extras_.moves->Take(relative);
      Copy(relative, PlannedCopy::Retry::kYes, event);
      return;
    }
    event.action = RunAction::kDecline;
    event.reason = {};
    event.from = {};
    ops_.Report(event);
  }

  /// The copy-all mode: every sender file, over whatever the recipient holds.
  void CopyAnyway(const CatalogRecordView& sender, std::string_view relative) {
    // A copy to another machine is told an overwrite by the side that lands it.
    bool there = !extras_.tree_elsewhere &&
                 platform::PathExists(RecordPath(recipient_.Path.view(), relative));
    Copy(relative, PlannedCopy::Retry::kYes,
         {there ? RunAction::kOverwrite : RunAction::kCreate, relative, {}, Fields(sender), {}});
  }

  /// A file the copy program would not replace.
  void KeepExisting(const CatalogRecordView& sender, std::string_view relative) {
    ops_.Report({RunAction::kKeep, relative, kRecipientExistsReason, Fields(sender), {}});
  }

  /// Ends the copies under way; the result is complete after it, its
  /// counts read from the run's tally.
  CompareResult Finish() {
    first_failure_.Note(copies_.Finish());
    CompareResult result;
    result.stopped = stopped_;
    result.copied = ops_.tally().copied() - copied_before_;
    result.failed_copies = ops_.tally().failed_copies() - failed_before_;
    result.first_failed_path = first_failure_.source();
    return result;
  }

  void Stop() { stopped_ = true; }

  void set_extras(const PassExtras& extras) {
    extras_ = extras;
    content_differs_ = extras.content_differs;
  }

  /// Counts a record that lies outside its entry as a file not copied.
  void Refused(std::string_view path) {
    first_failure_.Note(record_, std::string(path));
    ops_.Report({RunAction::kFail, path, kOutsideEntryReason, {}, {}});
  }

 private:
  bool Asks() const { return asks_; }

  void Copy(std::string_view relative, PlannedCopy::Retry retry, const RunEvent& done) {
    copies_.Copy({record_, relative, retry, done});
  }

  template <typename Record>
  static FileFields Fields(const Record& record) {
    return {record.date, record.time, record.size};
  }

  static void AppendLine(std::string* text, const SetupEntry& entry, std::string_view relative,
                         std::string_view date, std::string_view time, std::string_view size) {
    *text += entry.Name.view();
    *text += platform::kPathSeparator;
    *text += relative;
    for (std::string_view part : {date, time, size}) {
      *text += '\t';
      *text += part;
    }
    *text += '\n';
  }

  OperatorServices& ops_;
  const SetupEntry& sender_;
  const SetupEntry& recipient_;
  const SyncMode mode_;
  const bool asks_;
  Copies& copies_;
  const unsigned copied_before_;
  const unsigned failed_before_;
  std::size_t record_ = 0;
  bool stopped_ = false;
  FirstFailure first_failure_;
  const std::unordered_set<std::string>* content_differs_ = nullptr;
  PassExtras extras_;
};

/// A catalog that could not be read: nothing after the failure is compared.
CompareResult Unread(OperatorServices& ops, std::string_view catalog, const std::string& err) {
  RunEvent event{RunAction::kFail, catalog, err, {}, {}};
  event.operation = FailedOperation::kRead;
  ops.Report(event);
  CompareResult result;
  result.unread_catalog = catalog;
  result.unread_reason = err;
  return result;
}

/// The recipient's directories its scan could not list, below its root.
std::vector<std::string_view> UnlistedBelow(const SetupEntry& recipient, const ScanNotes& notes) {
  std::vector<std::string_view> unlisted;
  if (!notes.recipient) return unlisted;
  for (const std::string& directory : notes.recipient->directories) {
    CatalogRecordView as_record{{}, {}, {}, directory};
    std::string_view relative = RelativePath(as_record, recipient.Path.view());
    if (!relative.empty()) unlisted.push_back(relative);
  }
  return unlisted;
}

bool IsBelowAny(const std::vector<std::string_view>& directories, std::string_view relative) {
  for (std::string_view directory : directories) {
    if (!platform::PathBelow(relative, directory).empty()) return true;
  }
  return false;
}

/// Visits each record of `reader` in order, with its number, its path as
/// the scan wrote it (`gaps`), and that path below `root`.
template <typename Visit>
void ForEachRecord(CatalogReader& reader, const CatalogGaps* gaps, std::string_view root,
                   const Visit& visit) {
  const char* bytes = nullptr;
  WrittenPaths written(gaps);
  for (std::uint64_t number = 0;; ++number) {
    std::size_t length = reader.Next(&bytes);
    if (length == 0) break;
    CatalogRecordView record = ParseCatalogRecord(bytes, length);
    record.path = written.Of(number, record.path);
    RecordPlace place;
    std::string_view relative = RelativePath(record, root, &place);
    visit(number, record, relative, place);
  }
}

/// Reads the recipient's catalog into `index`; false, with the pass's
/// result in `ended`, when nothing may be compared on it.
bool IndexRecipient(OperatorServices& ops, const SetupEntry& recipient,
                    const char* recipient_catalog, const ScanNotes& notes,
                    CatalogReader& recipient_reader, RecipientIndex& index, CompareResult* ended) {
  std::string err;
  if (!recipient_reader.Open(recipient_catalog, &err)) {
    *ended = Unread(ops, recipient_catalog, err);
    return false;
  }
  CompareResult refused;
  ForEachRecord(recipient_reader, notes.recipient, recipient.Path.view(),
                [&](std::uint64_t number, const CatalogRecordView& record,
                    std::string_view relative, RecordPlace place) {
                  if (place == RecordPlace::kOutside) {
                    if (refused.failed_copies++ == 0) refused.first_failed_path = record.path;
                    ops.Report({RunAction::kFail, record.path, kOutsideEntryReason, {}, {}});
                  }
                  if (!relative.empty()) index.Add(number, relative);
                });
  if (recipient_reader.failed()) {
    *ended = Unread(ops, recipient_catalog, recipient_reader.error());
    return false;
  }
  if (index.full()) {
    *ended = Unread(ops, recipient_catalog, std::string(kTooManyRecordsReason));
    return false;
  }
  // A recipient file missing from its own catalog would look missing and
  // be replaced: nothing is copied on such a catalog.
  *ended = refused;
  return refused.failed_copies == 0;
}

/// The sender's walk: each record decided on, until the catalog ends, the
/// recipient's cannot be read back, or the operator asks to stop.
void WalkSender(OperatorServices& ops, Pass& pass, const SetupEntry& sender, const ScanNotes& notes,
                CatalogReader& sender_reader, const CatalogReader& recipient_reader,
                RecipientIndex& index, const std::vector<std::string_view>& unlisted,
                platform::TimeResolution resolution, const SameSecondCheck& same_second) {
  WrittenPaths written(notes.sender);
  for (std::size_t number = 0;; ++number) {
    if (ops.StopRequested()) {
      pass.Stop();
      break;
    }
    pass.set_record(number);
    const char* bytes = nullptr;
    std::size_t length = sender_reader.Next(&bytes);
    CatalogRecordView record = ParseCatalogRecord(bytes, length);
    record.path = written.Of(number, record.path);
    RecordPlace place;
    std::string_view relative = RelativePath(record, sender.Path.view(), &place);
    if (place == RecordPlace::kOutside) pass.Refused(record.path);
    if (!relative.empty() && !IsBelowAny(unlisted, relative)) {
      RecipientIndex::Entry found;
      if (pass.copy_all() && pass.KeepsPatternFile() && relative == kPatternFileName) {
        pass.KeepExisting(record, relative);
      } else if (pass.copy_all()) {
        pass.CopyAnyway(record, relative);
      } else if (!index.Find(relative, &found)) {
        // A recipient catalog that cannot be read back tells nothing of
        // what is missing: the pass ends as at a failed sender read.
        if (recipient_reader.failed()) {
          ops.StepProgress();
          break;
        }
        pass.HandleMissingFile(record, relative);
      } else if (TimesDiffer(resolution, record.date, record.time, found.date, found.time) ||
                 same_second.Differs(relative, found.relative)) {
        pass.HandleDifferingPair(record, relative, found);
      } else {
        pass.HandleEqualPair(record, relative, found);
      }
    }
    ops.StepProgress();
    if (length == 0) break;
  }
}

/// Tells the operator what the sender's walk is to handle before it begins:
/// the records it copies, asks about or decides on, with their sizes, read
/// from the catalogs as the walk will read them; the equal pairs are not
/// its work.
void PlanWork(OperatorServices& ops, const Pass& pass, const SetupEntry& sender,
              const char* sender_catalog, const ScanNotes& notes, RecipientIndex& index,
              const std::vector<std::string_view>& unlisted, platform::TimeResolution resolution,
              const SameSecondCheck& same_second,
              const std::unordered_set<std::string>* content_differs) {
  CatalogReader reader;
  if (!reader.Open(sender_catalog)) return;
  unsigned files = 0;
  std::uint64_t bytes = 0;
  ForEachRecord(reader, notes.sender, sender.Path.view(),
                [&](std::uint64_t, const CatalogRecordView& record, std::string_view relative,
                    RecordPlace place) {
                  // A record outside the entry is reported as a file not copied.
                  if (place == RecordPlace::kOutside) ++files;
                  if (relative.empty() || IsBelowAny(unlisted, relative)) return;
                  RecipientIndex::Entry found;
                  bool work =
                      pass.copy_all() || !index.Find(relative, &found) ||
                      TimesDiffer(resolution, record.date, record.time, found.date, found.time) ||
                      same_second.Differs(relative, found.relative) ||
                      (content_differs && content_differs->count(std::string(relative)));
                  if (!work) return;
                  ++files;
                  bytes += LeadingNumber(record.size);
                });
  ops.WorkPlanned(files, bytes);
}

}  // namespace

bool TimesDiffer(platform::TimeResolution resolution, std::string_view sender_date,
                 std::string_view sender_time, std::string_view recipient_date,
                 std::string_view recipient_time) {
  if (sender_date == recipient_date && sender_time == recipient_time) return false;
  switch (resolution) {
    case platform::TimeResolution::kExact:
      return true;
    case platform::TimeResolution::kTwoSeconds: {
      std::int64_t apart =
          SecondsOf(sender_date, sender_time) - SecondsOf(recipient_date, recipient_time);
      return apart >= 2 || apart <= -2;
    }
  }
  return true;
}

bool IsSenderPreferred(SyncMode mode, std::string_view sender_date, std::string_view recipient_date,
                       std::string_view sender_time, std::string_view recipient_time,
                       std::string_view sender_size, std::string_view recipient_size) {
  switch (mode) {
    case SyncMode::kDateTime:
      return Moment(sender_date, sender_time) >= Moment(recipient_date, recipient_time);
    case SyncMode::kFileSize:
    case SyncMode::kCopyAll:
    case SyncMode::kDeleteAndCopyAll:
      return LeadingNumber(sender_size) > LeadingNumber(recipient_size);
  }
  return false;
}

CompareResult CompareCatalogs(const SetupTable& table, OperatorServices& ops,
                              const char* sender_catalog, int sender_index,
                              const char* recipient_catalog, int recipient_index, Copies& copies,
                              const ScanNotes& notes, const platform::FileSystemQuery& file_systems,
                              const PassExtras& extras) {
  if (sender_index < 0 || sender_index >= MaxSetupEntries || recipient_index < 0 ||
      recipient_index >= MaxSetupEntries)
    return {};
  const SetupEntry& sender = table.entries[sender_index];
  const SetupEntry& recipient = table.entries[recipient_index];
  Pass pass(ops, sender, recipient, copies);
  pass.set_extras(extras);
  // FAT and exFAT keep times to 2 s: a copy made there last time is not new.
  platform::TimeResolution resolution =
      ops.GetSyncMode() == SyncMode::kDateTime
          ? file_systems.ResolutionOf(std::string(recipient.Path.view()))
          : platform::TimeResolution::kExact;

  // A catalog that cannot be read ends the pass before anything is done: an
  // unread recipient catalog would make every sender file look missing and
  // overwrite the recipient's files without a look at their dates.
  std::string err;
  CatalogReader sender_reader;
  if (!sender_reader.Open(sender_catalog, &err)) return Unread(ops, sender_catalog, err);
  // The index reads the recipient's records back through its reader.
  CatalogReader recipient_reader;
  RecipientIndex index(recipient_reader, recipient.Path.view(), notes.recipient);
  CompareResult ended;
  if (!pass.copy_all() &&
      !IndexRecipient(ops, recipient, recipient_catalog, notes, recipient_reader, index, &ended))
    return ended;

  // Records agree to the second only: a copy landed in its source's
  // second is looked at again.
  // Not a tree on another machine: its files are not looked at from here.
  SameSecondCheck same_second(sender.Path.view(), recipient.Path.view(),
                              extras.tree_elsewhere ? nullptr : notes.recipient, resolution);
  std::vector<std::string_view> unlisted = UnlistedBelow(recipient, notes);
  PlanWork(ops, pass, sender, sender_catalog, notes, index, unlisted, resolution, same_second,
           extras.content_differs);
  WalkSender(ops, pass, sender, notes, sender_reader, recipient_reader, index, unlisted, resolution,
             same_second);
  CompareResult result = pass.Finish();
  for (const CatalogReader* reader : {&sender_reader, &recipient_reader}) {
    if (!reader->failed()) continue;
    // The records after the failed read were never looked at.
    const char* catalog = reader == &sender_reader ? sender_catalog : recipient_catalog;
    CompareResult unread = Unread(ops, catalog, reader->error());
    result.unread_catalog = unread.unread_catalog;
    result.unread_reason = unread.unread_reason;
    return result;
  }
  return result;
}

CompareResult CompareCatalogs(const SetupTable& table, OperatorServices& ops,
                              const char* sender_catalog, int sender_index,
                              const char* recipient_catalog, int recipient_index) {
  if (sender_index < 0 || sender_index >= MaxSetupEntries || recipient_index < 0 ||
      recipient_index >= MaxSetupEntries)
    return {};
  LocalCopies copies(ops, table.entries[sender_index], table.entries[recipient_index]);
  return CompareCatalogs(table, ops, sender_catalog, sender_index, recipient_catalog,
                         recipient_index, copies);
}
