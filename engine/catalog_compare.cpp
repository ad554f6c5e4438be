// The comparison pass: the rules and prompts that decide, record by record of
// the sender catalog, what becomes of each file; the copies go to a queue.
#include "engine/catalog_compare.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog_record.h"
#include "engine/copy_queue.h"
#include "engine/recipient_index.h"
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

// Why a file stays as the recipient holds it; machine words, as in the
// preview's lines, in either language.
constexpr std::string_view kRecipientNewerReason = "recipient newer";
constexpr std::string_view kSenderNotLargerReason = "sender not larger";
// Why a pair whose dates agree is copied all the same.
constexpr std::string_view kContentDiffersReason = "content differs";

// The reason of a copy that is never tried.
constexpr std::string_view kOutsideEntryReason = "catalog record outside the entry's directory";
constexpr std::string_view kTooManyRecordsReason = "more records than the comparison can hold";

/// The size of the file `relative` below `root`, reached as the copies reach
/// it (no link followed below the root); false where it cannot be told.
bool RealSize(std::string_view root, std::string_view relative, std::uint64_t* size) {
  platform::HeldDirectory top;
  platform::HeldDirectory parent;
  platform::EntryStatus status;
  std::size_t cut = relative.rfind(platform::kPathSeparator);
  std::string_view name = cut == std::string_view::npos ? relative : relative.substr(cut + 1);
  if (!platform::HeldDirectory::OpenRoot(std::string(root), &top, nullptr)) return false;
  const platform::HeldDirectory* holder = &top;
  if (cut != std::string_view::npos) {
    if (!top.OpenBelow(relative.substr(0, cut), false, &parent, nullptr)) return false;
    holder = &parent;
  }
  if (!holder->Status(name, &status, nullptr) || status.kind != platform::EntryKind::kFile)
    return false;
  *size = status.size;
  return true;
}

/// One comparison pass: the two entries, the flags fixed at its start and
/// what it could not copy.
class Pass {
 public:
  Pass(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient,
       Execution execution, platform::CopyHooks& copy_hooks)
      : ops_(ops),
        sender_(sender),
        recipient_(recipient),
        mode_(ops.GetSyncMode()),
        quiet_(ops.Quiet()),
        execution_(execution),
        copies_(ops, sender, recipient, execution, copy_hooks) {}

  /// The sender record handled next; its number tags its copy.
  void set_record(std::size_t record) { copies_.set_record(record); }

  bool copy_all() const { return mode_ == SyncMode::kCopyAll || copy_everything_; }
  const CompareResult& result() { return copies_.result(); }

  void HandleDifferingPair(const CatalogRecordView& sender, std::string_view relative,
                           const RecipientIndex::Entry& recipient) {
    // Ten digits clamp sizes from 10^10 bytes: two such files are told apart
    // by the sizes the file system holds.
    std::string sender_size(sender.size);
    std::string recipient_size(recipient.size);
    // A tree on another machine is not looked at from here.
    if (!carried_ && mode_ != SyncMode::kDateTime && (LeadingNumber(sender.size) >= kLargestRecordableSize ||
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
      copies_.Copy(relative, CopyQueue::Retry::kNo, event);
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
      copies_.Copy(relative, CopyQueue::Retry::kNo,
                   {RunAction::kOverwrite, relative, kContentDiffersReason, Fields(sender),
                    Fields(recipient)});
      return;
    }
    ops_.Report({RunAction::kKeep, relative, kUnchangedReason, Fields(sender), Fields(recipient)});
  }

  void HandleMissingFile(const CatalogRecordView& sender, std::string_view relative) {
    int answer = kAnswerOk;
    RunEvent event{RunAction::kCreate, relative, {}, Fields(sender), {}};
    if (Asks()) {
      std::string text(sender_.Name.view());
      text += platform::kPathSeparator;
      text += relative;
      answer = ops_.ShowPrompt(text.c_str(), kMissingCaption.Get(), true);
    }
    if (answer == kAnswerOk) {
      copies_.Copy(relative, CopyQueue::Retry::kYes, event);
      return;
    }
    event.action = RunAction::kDecline;
    ops_.Report(event);
  }

  /// The copy-all mode: every sender file, over whatever the recipient holds.
  void CopyAnyway(const CatalogRecordView& sender, std::string_view relative) {
    // A carried copy is told an overwrite by the side that lands it.
    bool there = !carried_ && platform::PathExists(RecordPath(recipient_.Path.view(), relative));
    copies_.Copy(
        relative, CopyQueue::Retry::kYes,
        {there ? RunAction::kOverwrite : RunAction::kCreate, relative, {}, Fields(sender), {}});
  }

  /// Lands the copies still staged; the result is complete after it.
  void Finish() { copies_.Finish(); }

  void Stop() { copies_.result().stopped = true; }

  void set_content_differs(const std::unordered_set<std::string>* pairs) {
    content_differs_ = pairs;
  }
  void set_keeper(platform::ReplaceKeeper* keeper) { copies_.SetReplaceKeeper(keeper); }
  void set_carrier(CopyCarrier* carrier, bool copy_everything) {
    copies_.SetCarrier(carrier);
    carried_ = carrier != nullptr;
    copy_everything_ = copy_everything;
  }
  void set_leftover_free(const LeftoverFreeDirectories* directories) {
    copies_.SetLeftoverFree(directories);
  }

  /// Counts a record that lies outside its entry as a file not copied.
  void Refused(std::string_view path) {
    copies_.CountFailed(std::string(path));
    ops_.Report({RunAction::kFail, path, kOutsideEntryReason, {}, {}});
  }

 private:
  bool Asks() const { return !quiet_ && execution_ == Execution::kReal; }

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
  const bool quiet_;
  const Execution execution_;
  CopyQueue copies_;
  const std::unordered_set<std::string>* content_differs_ = nullptr;
  bool carried_ = false;
  bool copy_everything_ = false;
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
                              const char* recipient_catalog, int recipient_index,
                              Execution execution, const ScanNotes& notes,
                              const platform::FileSystemQuery& file_systems,
                              platform::CopyHooks& copy_hooks, const PassExtras& extras) {
  if (sender_index < 0 || sender_index >= MaxSetupEntries || recipient_index < 0 ||
      recipient_index >= MaxSetupEntries)
    return {};
  const SetupEntry& sender = table.entries[sender_index];
  const SetupEntry& recipient = table.entries[recipient_index];
  Pass pass(ops, sender, recipient, execution, copy_hooks);
  pass.set_content_differs(extras.content_differs);
  pass.set_keeper(extras.keeper);
  pass.set_carrier(extras.carrier, extras.copy_everything);
  pass.set_leftover_free(notes.recipient_leftover_free);
  // FAT and exFAT keep times to 2 s: a copy made there last time is not new.
  platform::TimeResolution resolution =
      ops.GetSyncMode() == SyncMode::kDateTime
          ? file_systems.ResolutionOf(std::string(recipient.Path.view()))
          : platform::TimeResolution::kExact;
  std::vector<std::string_view> unlisted;
  static const CatalogGaps kNoGaps;
  for (const std::string& directory : (notes.recipient ? *notes.recipient : kNoGaps).directories) {
    CatalogRecordView as_record{{}, {}, {}, directory};
    std::string_view relative = RelativePath(as_record, recipient.Path.view());
    if (!relative.empty()) unlisted.push_back(relative);
  }
  auto below_unlisted = [&](std::string_view relative) {
    for (std::string_view directory : unlisted) {
      if (relative.size() > directory.size() && relative.substr(0, directory.size()) == directory &&
          relative[directory.size()] == platform::kPathSeparator)
        return true;
    }
    return false;
  };

  // A catalog that cannot be read ends the pass before anything is done: an
  // unread recipient catalog would make every sender file look missing and
  // overwrite the recipient's files without a look at their dates.
  std::string err;
  CatalogReader sender_reader;
  if (!sender_reader.Open(sender_catalog, &err)) return Unread(ops, sender_catalog, err);
  // The index reads the recipient's records back through its reader.
  CatalogReader recipient_reader;
  RecipientIndex index(recipient_reader, recipient.Path.view(), notes.recipient);
  if (!pass.copy_all()) {
    if (!recipient_reader.Open(recipient_catalog, &err)) return Unread(ops, recipient_catalog, err);
    const char* bytes = nullptr;
    CompareResult refused;
    WrittenPaths written(notes.recipient);
    for (std::uint64_t number = 0;; ++number) {
      std::size_t length = recipient_reader.Next(&bytes);
      if (length == 0) break;
      CatalogRecordView record = ParseCatalogRecord(bytes, length);
      record.path = written.Of(number, record.path);
      RecordPlace place;
      std::string_view relative = RelativePath(record, recipient.Path.view(), &place);
      if (place == RecordPlace::kOutside) {
        if (refused.failed_copies++ == 0) refused.first_failed_path = record.path;
        ops.Report({RunAction::kFail, record.path, kOutsideEntryReason, {}, {}});
      }
      if (!relative.empty()) index.Add(number, relative);
    }
    if (recipient_reader.failed()) return Unread(ops, recipient_catalog, recipient_reader.error());
    if (index.full()) return Unread(ops, recipient_catalog, std::string(kTooManyRecordsReason));
    // A recipient file missing from its own catalog would look missing and
    // be replaced: nothing is copied on such a catalog.
    if (refused.failed_copies > 0) return refused;
  }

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
    if (!relative.empty() && !below_unlisted(relative)) {
      RecipientIndex::Entry found;
      if (pass.copy_all()) {
        pass.CopyAnyway(record, relative);
      } else if (!index.Find(relative, &found)) {
        // A recipient catalog that cannot be read back tells nothing of
        // what is missing: the pass ends as at a failed sender read.
        if (recipient_reader.failed()) {
          ops.StepProgress();
          break;
        }
        pass.HandleMissingFile(record, relative);
      } else if (TimesDiffer(resolution, record.date, record.time, found.date, found.time)) {
        pass.HandleDifferingPair(record, relative, found);
      } else {
        pass.HandleEqualPair(record, relative, found);
      }
    }
    ops.StepProgress();
    if (length == 0) break;
  }
  pass.Finish();
  for (const CatalogReader* reader : {&sender_reader, &recipient_reader}) {
    if (!reader->failed()) continue;
    // The records after the failed read were never looked at.
    const char* catalog = reader == &sender_reader ? sender_catalog : recipient_catalog;
    CompareResult result = pass.result();
    CompareResult unread = Unread(ops, catalog, reader->error());
    result.unread_catalog = unread.unread_catalog;
    result.unread_reason = unread.unread_reason;
    return result;
  }
  return pass.result();
}
