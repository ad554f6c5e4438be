#include "engine/catalog_compare.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog.h"
#include "platform/copier.h"
#include "platform/files.h"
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

// Reasons of copies that are never tried.
constexpr std::string_view kTooLongReason = "path longer than 259 characters";
constexpr std::string_view kOutsideTreeReason = "path leaves the entry's directory";
constexpr std::string_view kOutsideEntryReason = "catalog record outside the entry's directory";

/// Records whose path is no longer than this are skipped.
constexpr std::size_t kShortPathLength = 3;
/// Source and target paths longer than this are never copied: the data model
/// holds a path in 260 bytes.
constexpr std::size_t kMaxPathLength = 259;

/// Reads a catalog record by record through one buffer of many records.
class CatalogReader {
 public:
  bool Open(const char* path) { return file_.OpenForReading(path, nullptr); }

  /// The next record, as many bytes of it as the catalog still holds (fewer
  /// than a record only at its end); 0 at the end and after a failed read.
  std::size_t Next(const char** record) {
    if (end_ - begin_ < kCatalogRecordSize) Fill();
    std::size_t length = end_ - begin_ < kCatalogRecordSize ? end_ - begin_ : kCatalogRecordSize;
    *record = buffer_.data() + begin_;
    begin_ += length;
    return length;
  }

  bool failed() const { return failed_; }

  /// The whole records read ahead of the one Next gave last.
  std::string_view Ahead() const {
    std::size_t whole = (end_ - begin_) / kCatalogRecordSize * kCatalogRecordSize;
    return {buffer_.data() + begin_, whole};
  }
  /// True once after each time Next filled the buffer anew.
  bool TakeRefilled() {
    bool refilled = refilled_;
    refilled_ = false;
    return refilled;
  }

 private:
  static constexpr std::size_t kBufferRecords = 224;

  void Fill() {
    refilled_ = true;
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (!at_end_ && end_ < kCatalogRecordSize) {
      long n = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0) failed_ = true;
      if (n <= 0) {
        at_end_ = true;
        break;
      }
      end_ += static_cast<std::size_t>(n);
    }
  }

  platform::File file_;
  std::vector<char> buffer_ = std::vector<char>(kCatalogRecordSize * kBufferRecords);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  bool refilled_ = false;
};

/// ParseCatalogRecord, faster for a whole record: the pass takes apart every
/// record of two catalogs, and most of a path field is fill, here skipped
/// eight bytes at a time.
CatalogRecordView ParseRecord(const char* record, std::size_t length) {
  if (length != kCatalogRecordSize) return ParseCatalogRecord(record, length);
  constexpr std::uint64_t kFill8 = 0x0101010101010101u * static_cast<unsigned char>(kPathFill);
  const char* path = record + kPathOffset;
  std::size_t end = kPathFieldLength;
  for (std::uint64_t word; end >= 8; end -= 8) {
    std::memcpy(&word, path + end - 8, 8);
    if (word != kFill8) break;
  }
  while (end > 0 && path[end - 1] == kPathFill) --end;
  return {{record + kDateOffset, kDateLength},
          {record + kTimeOffset, kTimeLength},
          {record + kSizeOffset, kSizeLength},
          {path, end}};
}

/// What a record's path is to its entry.
enum class RecordPlace {
  kInside,   ///< the entry's Path, a separator, then the relative path
  kSkipped,  ///< too short to name anything, or names no file
  kOutside,  ///< does not begin with the entry's Path and a separator
};

/// The record's path less the entry's root and the separator after it; empty
/// when the path is too short to name anything, names no file (a zero byte
/// ends a path for the system, so such a record cannot name its file) or
/// lies outside the entry (`place` tells which).
std::string_view RelativePath(const CatalogRecordView& record, std::string_view root,
                              RecordPlace* place = nullptr) {
  RecordPlace where = RecordPlace::kSkipped;
  std::string_view relative;
  if (record.path.size() > kShortPathLength && record.path.size() > root.size() + 1 &&
      record.path.find('\0') == std::string_view::npos) {
    // Cutting the Path's length off a path that does not begin with it would
    // name another file than the one the record was made for.
    if (record.path.substr(0, root.size()) != root ||
        record.path[root.size()] != platform::kPathSeparator) {
      where = RecordPlace::kOutside;
    } else {
      where = RecordPlace::kInside;
      relative = record.path.substr(root.size() + 1);
    }
  }
  if (place) *place = where;
  return relative;
}

/// The recipient catalog's records by relative path, the first record of each
/// path. Per record it keeps one entry in a buffer of texts (the date, time
/// and size texts, the path's length and the path, padded to 8 bytes); once
/// all are in, a table of 8-byte slots, at most half full, finds them.
class RecipientIndex {
 public:
  struct Entry {
    std::string_view date;
    std::string_view time;
    std::string_view size;
    std::string_view relative;
  };

  /// Keeps a record for the table that Seal builds.
  void Add(const CatalogRecordView& record, std::string_view relative) {
    if (texts_.size() / kAlignment + 1 > UINT32_MAX) {
      full_ = true;
      return;
    }
    ++count_;
    Append(record.date, kDateLength);
    Append(record.time, kTimeLength);
    Append(record.size, kSizeLength);
    auto length = static_cast<std::uint16_t>(relative.size());
    texts_.append(reinterpret_cast<const char*>(&length), sizeof length);
    texts_.append(relative);
    texts_.append((kAlignment - texts_.size() % kAlignment) % kAlignment, '\0');
  }

  /// More records than the index can hold: it is not complete.
  bool full() const { return full_; }

  /// Builds the table over the records kept, in their order, so that the
  /// first record of a path is the one found. Sized once for them all, it
  /// never grows.
  void Seal() {
    std::size_t size = 1024;
    while (size < count_ * 2) size *= 2;
    slots_.assign(size, Slot{0, 0});
    std::size_t mask = size - 1;
    constexpr std::size_t kBatch = 64;
    std::size_t at = 0;
    while (at < texts_.size()) {
      // Hash a batch and touch its slots first: the stores land anywhere in
      // the table, and misses taken together overlap.
      std::size_t offsets[kBatch];
      std::uint32_t hashes[kBatch];
      std::size_t count = 0;
      for (; count < kBatch && at < texts_.size(); ++count) {
        std::string_view relative = RelativeAt(at);
        offsets[count] = at;
        hashes[count] = Hash(relative);
        at = End(at, relative);
      }
      std::uint64_t sink = 0;
      for (std::size_t i = 0; i < count; ++i) sink += slots_[hashes[i] & mask].position;
      warm_sink_ += sink;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t slot = Probe(RelativeAt(offsets[i]), hashes[i]);
        if (slots_[slot].position != 0) continue;  // a later record of a path already kept
        slots_[slot] = {hashes[i], static_cast<std::uint32_t>(offsets[i] / kAlignment + 1)};
      }
    }
  }

  /// Brings what the lookups of `records` will read into the cache, all at
  /// once, and changes nothing. Lookups land anywhere in a large index; loads
  /// issued together wait for memory side by side, where one lookup after
  /// another would each wait on its own.
  void Warm(std::string_view records, std::string_view root) {
    if (slots_.empty()) return;
    constexpr std::size_t kMaxRecords = 256;
    std::size_t slot_of[kMaxRecords];
    std::size_t count = 0;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = 0; at + kCatalogRecordSize <= records.size() && count < kMaxRecords;
         at += kCatalogRecordSize) {
      CatalogRecordView record = ParseRecord(records.data() + at, kCatalogRecordSize);
      std::string_view relative = RelativePath(record, root);
      if (!relative.empty()) slot_of[count++] = Hash(relative) & mask;
    }
    std::uint64_t sink = 0;
    for (std::size_t i = 0; i < count; ++i) sink += slots_[slot_of[i]].position;
    for (std::size_t i = 0; i < count; ++i) {
      const Slot& slot = slots_[slot_of[i]];
      if (slot.position != 0) sink += static_cast<unsigned char>(texts_[Offset(slot) + kLengthAt]);
    }
    warm_sink_ += sink;
  }

  bool Find(std::string_view relative, Entry* entry) const {
    if (slots_.empty()) return false;
    const Slot& slot = slots_[Probe(relative, Hash(relative))];
    if (slot.position == 0) return false;
    std::string_view texts(texts_);
    std::size_t at = Offset(slot);
    entry->date = texts.substr(at, kDateLength);
    entry->time = texts.substr(at + kDateLength, kTimeLength);
    entry->size = texts.substr(at + kDateLength + kTimeLength, kSizeLength);
    entry->relative = RelativeAt(at);
    return true;
  }

 private:
  static constexpr std::size_t kAlignment = 8;
  static constexpr std::size_t kLengthAt = kDateLength + kTimeLength + kSizeLength;

  struct Slot {
    std::uint32_t hash;
    std::uint32_t position;  ///< entry offset / kAlignment + 1; 0 marks a free slot
  };

  static std::uint32_t Hash(std::string_view text) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>()(text));
  }

  static std::size_t Offset(const Slot& slot) { return (slot.position - 1) * kAlignment; }

  /// Where the entry after the one at `at` begins.
  static std::size_t End(std::size_t at, std::string_view relative) {
    std::size_t end = at + kLengthAt + sizeof(std::uint16_t) + relative.size();
    return (end + kAlignment - 1) / kAlignment * kAlignment;
  }

  std::string_view RelativeAt(std::size_t at) const {
    std::uint16_t length;
    std::memcpy(&length, texts_.data() + at + kLengthAt, sizeof length);
    return std::string_view(texts_).substr(at + kLengthAt + sizeof length, length);
  }

  /// The slot that holds `relative`, or the free slot where it belongs.
  std::size_t Probe(std::string_view relative, std::uint32_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return i;
      if (slot.hash == hash && RelativeAt(Offset(slot)) == relative) return i;
    }
  }

  /// Keeps a text at its fixed width; only a short last record has shorter
  /// texts, and it never holds a usable path.
  void Append(std::string_view text, std::size_t width) {
    texts_.append(text.substr(0, width));
    texts_.append(width - (text.size() < width ? text.size() : width), ' ');
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::string texts_;
  bool full_ = false;
  std::uint64_t warm_sink_ = 0;
};

/// No relative path the scanner writes steps out of the tree; a record that
/// does could make a copy write outside the recipient's tree.
bool StaysInsideTree(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find(platform::kPathSeparator, start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view name = relative.substr(start, end - start);
    if (name == "." || name == "..") return false;
    start = end + 1;
  }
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
        copier_(
            [this](std::size_t record, const std::string& from, const std::string& err) {
              --staged_;
              Failed(record, from);
              std::string_view relative(from);
              std::size_t root = sender_.Path.size() + 1;
              if (relative.size() > root) relative.remove_prefix(root);
              RunEvent failure{RunAction::kFail, relative, err, {}, {}};
              failure.undoes = StagedAction(record);
              ops_.Report(failure);
            },
            platform::FileCopier::kWorkersForThisMachine, copy_hooks) {}

  /// The sender record handled next; its number tags its copy.
  void set_record(std::size_t record) { record_ = record; }

  bool copy_all() const { return mode_ == SyncMode::kCopyAll; }
  const CompareResult& result() const { return result_; }

  void HandleDifferingPair(const CatalogRecordView& sender, std::string_view relative,
                           const RecipientIndex::Entry& recipient) {
    bool preferred = IsSenderPreferred(mode_, sender.date, recipient.date, sender.time,
                                       recipient.time, sender.size, recipient.size);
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
      Copy(relative, Retry::kNo, event);
      return;
    }
    event.action = RunAction::kKeep;
    event.reason = keep_reason;
    ops_.Report(event);
  }

  /// A pair with equal date and time texts: nothing is done, whatever the sizes.
  void HandleEqualPair(const CatalogRecordView& sender, std::string_view relative,
                       const RecipientIndex::Entry& recipient) {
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
      Copy(relative, Retry::kYes, event);
      return;
    }
    event.action = RunAction::kDecline;
    ops_.Report(event);
  }

  /// The copy-all mode: every sender file, over whatever the recipient holds.
  void CopyAnyway(const CatalogRecordView& sender, std::string_view relative) {
    bool there = platform::PathExists(Join(recipient_, relative));
    Copy(relative, Retry::kYes,
         {there ? RunAction::kOverwrite : RunAction::kCreate, relative, {}, Fields(sender), {}});
  }

  enum class Retry { kNo, kYes };

  /// Copies the sender's file over the recipient's; with retry, a failed
  /// first copy makes the missing directories and copies once more. Nothing
  /// is written through a link inside the recipient's tree, nor read through
  /// one inside the sender's. The copy is staged (by the copier's workers)
  /// and lands with its batch; Finish lands the last one. The copier tells
  /// of failures on this thread only. `done` is reported once the copy is
  /// staged; a dry pass reports it and copies nothing.
  void Copy(std::string_view relative, Retry retry, const RunEvent& done) {
    std::string source = Join(sender_, relative);
    const std::string root(recipient_.Path.view());
    const std::string sender_root(sender_.Path.view());
    bool fits = source.size() <= kMaxPathLength &&
                Join(recipient_, relative).size() <= kMaxPathLength;
    bool inside = StaysInsideTree(relative);
    bool allowed = fits && inside;
    if (allowed && execution_ == Execution::kDryRun) {
      ops_.Report(done);
      return;
    }
    std::string err = !fits     ? std::string(kTooLongReason)
                      : !inside ? std::string(kOutsideTreeReason)
                                : std::string();
    if (allowed && copier_.StageTree(sender_root, root, relative, record_, &err)) {
      Staged(done);
      return;
    }
    if (allowed && retry == Retry::kYes) {
      // A file at the root makes no directory, but is copied once more.
      std::size_t last = relative.rfind(platform::kPathSeparator);
      if (last != std::string_view::npos)
        platform::MakeDirectoriesBelow(root, relative.substr(0, last), nullptr);
      if (copier_.StageTree(sender_root, root, relative, record_, &err)) {
        Staged(done);
        return;
      }
    }
    Failed(record_, source);
    ops_.Report({RunAction::kFail, relative, err, done.sender, done.recipient});
  }

  /// Lands the copies still staged; the result is complete after it.
  void Finish() {
    copier_.Finish();
    result_.copied = staged_;
  }

  void Stop() { result_.stopped = true; }

  /// Counts a record that lies outside its entry as a file not copied.
  void Refused(std::string_view path) {
    Failed(record_, std::string(path));
    ops_.Report({RunAction::kFail, path, kOutsideEntryReason, {}, {}});
  }

 private:
  /// Counts a copy that failed. Copies fail out of record order (at staging
  /// or later, when their batch lands), so the first path is the one of the
  /// earliest record.
  void Failed(std::size_t record, const std::string& source) {
    ++result_.failed_copies;
    if (record >= first_failed_record_) return;
    first_failed_record_ = record;
    result_.first_failed_path = source;
  }

  bool Asks() const { return !quiet_ && execution_ == Execution::kReal; }

  /// Reports a copy once it is staged and keeps what was reported: a staged
  /// copy can still fail when it would land, and its failure then takes the
  /// report back.
  void Staged(const RunEvent& done) {
    ++staged_;
    if (staged_actions_.size() <= record_) staged_actions_.resize(record_ + 1, kNotStaged);
    staged_actions_[record_] = done.action == RunAction::kCreate ? kStagedCreate : kStagedOverwrite;
    ops_.Report(done);
  }

  std::optional<RunAction> StagedAction(std::size_t record) const {
    if (record >= staged_actions_.size()) return std::nullopt;
    switch (staged_actions_[record]) {
      case kNotStaged:
        return std::nullopt;
      case kStagedCreate:
        return RunAction::kCreate;
      case kStagedOverwrite:
        return RunAction::kOverwrite;
    }
    return std::nullopt;
  }

  template <typename Record>
  static FileFields Fields(const Record& record) {
    return {record.date, record.time, record.size};
  }

  static std::string Join(const SetupEntry& entry, std::string_view relative) {
    std::string path(entry.Path.view());
    path += platform::kPathSeparator;
    path += relative;
    return path;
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
  CompareResult result_;
  std::size_t record_ = 0;
  std::size_t first_failed_record_ = SIZE_MAX;
  unsigned staged_ = 0;  // staged and not failed since
  // What each sender record's staged copy was reported as; one byte a record.
  enum StagedAs : std::uint8_t { kNotStaged, kStagedCreate, kStagedOverwrite };
  std::vector<StagedAs> staged_actions_;
  platform::FileCopier copier_;
};

/// The number that the digits at the start of `text` make; a text that does
/// not begin with a digit gives 0.
std::uint64_t LeadingNumber(std::string_view text) {
  constexpr std::size_t kMaxDigits = 19;  // stays within 64 bits
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.size() && i < kMaxDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

std::uint64_t Field(std::string_view text, std::size_t offset, std::size_t width) {
  if (offset >= text.size()) return 0;
  return LeadingNumber(text.substr(offset, width));
}

/// Year, month, day, hour, minute and second of a DD.MM.YYYY date text and a
/// HH:MM:SS time text, in the order that sorts them in time.
std::array<std::uint64_t, 6> Moment(std::string_view date, std::string_view time) {
  return {Field(date, 6, 4), Field(date, 3, 2), Field(date, 0, 2),
          Field(time, 0, 2), Field(time, 3, 2), Field(time, 6, 2)};
}

/// Seconds since 01.01.0000 of a date and time text (the proleptic
/// Gregorian calendar); only differences between two of them mean anything.
std::int64_t SecondsOf(std::string_view date, std::string_view time) {
  auto m = Moment(date, time);
  auto year = static_cast<std::int64_t>(m[0]);
  auto month = static_cast<std::int64_t>(m[1]);
  auto day = static_cast<std::int64_t>(m[2]);
  // Days from the civil date, counting years from March so that the leap
  // day comes last.
  if (month <= 2) --year;
  std::int64_t era = year / 400;
  std::int64_t year_of_era = year - era * 400;
  std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  std::int64_t days = era * 146097 + day_of_era;
  return days * 86400 + static_cast<std::int64_t>(m[3] * 3600 + m[4] * 60 + m[5]);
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
      std::int64_t apart = SecondsOf(sender_date, sender_time) - SecondsOf(recipient_date, recipient_time);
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
                              Execution execution,
                              const std::vector<std::string>& unlisted_recipient_directories,
                              const platform::FileSystemQuery& file_systems,
                              platform::CopyHooks& copy_hooks) {
  if (sender_index < 0 || sender_index >= MaxSetupEntries || recipient_index < 0 ||
      recipient_index >= MaxSetupEntries)
    return {};
  const SetupEntry& sender = table.entries[sender_index];
  const SetupEntry& recipient = table.entries[recipient_index];
  Pass pass(ops, sender, recipient, execution, copy_hooks);
  // FAT and exFAT keep times to 2 s: a copy made there last time is not new.
  platform::TimeResolution resolution =
      ops.GetSyncMode() == SyncMode::kDateTime
          ? file_systems.ResolutionOf(std::string(recipient.Path.view()))
          : platform::TimeResolution::kExact;
  std::vector<std::string_view> unlisted;
  for (const std::string& directory : unlisted_recipient_directories) {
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
  CatalogReader sender_reader;
  if (!sender_reader.Open(sender_catalog)) return {};
  RecipientIndex index;
  if (!pass.copy_all()) {
    CatalogReader recipient_reader;
    if (!recipient_reader.Open(recipient_catalog)) return {};
    const char* bytes = nullptr;
    CompareResult refused;
    while (std::size_t length = recipient_reader.Next(&bytes)) {
      CatalogRecordView record = ParseRecord(bytes, length);
      RecordPlace place;
      std::string_view relative = RelativePath(record, recipient.Path.view(), &place);
      if (place == RecordPlace::kOutside) {
        if (refused.failed_copies++ == 0) refused.first_failed_path = record.path;
        ops.Report({RunAction::kFail, record.path, kOutsideEntryReason, {}, {}});
      }
      if (!relative.empty()) index.Add(record, relative);
    }
    if (recipient_reader.failed() || index.full()) return {};
    // A recipient file missing from its own catalog would look missing and
    // be replaced: nothing is copied on such a catalog.
    if (refused.failed_copies > 0) return refused;
    index.Seal();
  }

  for (std::size_t number = 0;; ++number) {
    if (ops.StopRequested()) {
      pass.Stop();
      break;
    }
    pass.set_record(number);
    const char* bytes = nullptr;
    std::size_t length = sender_reader.Next(&bytes);
    if (sender_reader.TakeRefilled() && !pass.copy_all())
      index.Warm(sender_reader.Ahead(), sender.Path.view());
    CatalogRecordView record = ParseRecord(bytes, length);
    RecordPlace place;
    std::string_view relative = RelativePath(record, sender.Path.view(), &place);
    if (place == RecordPlace::kOutside) pass.Refused(record.path);
    if (!relative.empty() && !below_unlisted(relative)) {
      RecipientIndex::Entry found;
      if (pass.copy_all()) {
        pass.CopyAnyway(record, relative);
      } else if (!index.Find(relative, &found)) {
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
  return pass.result();
}
