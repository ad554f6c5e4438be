// The recipient catalog's records by relative path: its directories kept
// once, each directory's records read back from the catalog when a lookup
// comes to it.
#include "engine/recipient_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/path.h"

namespace {

/// Records whose path is no longer than this are skipped.
constexpr std::size_t kShortPathLength = 3;

/// Slots for `count` entries, at most half of them used.
std::size_t SlotsFor(std::size_t count) {
  // The size stays a power of two so that `hash & (size - 1)` picks a slot, and at least half the
  // slots stay empty so that every probe ends at one. A count of 8 gives 16 slots, a count of 9
  // needs 18 and gives 32.
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  return size;
}

}  // namespace

// Returns an empty view unless the place is kInside. With the root "/data", the six characters of
// "/data/" are skipped for having no name after the separator, while "/other/x" is long enough but
// not below the root, so it is kOutside.
std::string_view RelativePath(const CatalogRecordView& record, std::string_view root,
                              RecordPlace* place) {
  RecordPlace where = RecordPlace::kSkipped;
  std::string_view relative;
  if (record.path.size() > kShortPathLength && record.path.size() > root.size() + 1 &&
      record.path.find('\0') == std::string_view::npos) {
    // Cutting the Path's length off a path that does not begin with it would
    // name another file than the one the record was made for.
    relative = platform::PathBelow(record.path, root);
    where = relative.empty() ? RecordPlace::kOutside : RecordPlace::kInside;
  }
  if (place) *place = where;
  return relative;
}

// next_ is kept at the first listed path whose record is not below `number`, so a reader going
// upwards through the records seldom needs the binary search. With paths listed for records 5 and
// 9, asking for 6 after 5 searches once and moves next_ to 9's path; 7, 8 and 9 then need no
// search. The list must be sorted by record number.
std::string_view WrittenPaths::Of(std::uint64_t number, std::string_view read) {
  if (!gaps_) return read;
  const std::vector<FillEndedPath>& paths = gaps_->fill_ended;
  bool placed = (next_ == paths.size() || paths[next_].record >= number) &&
                (next_ == 0 || paths[next_ - 1].record < number);
  if (!placed) {
    next_ =
        static_cast<std::size_t>(std::lower_bound(paths.begin(), paths.end(), number,
                                                  [](const FillEndedPath& path, std::uint64_t n) {
                                                    return path.record < n;
                                                  }) -
                                 paths.begin());
  }
  if (next_ == paths.size() || paths[next_].record != number) return read;
  std::string_view path = paths[next_].path;
  // Only for the record the scan wrote: one put in its place keeps its own.
  std::size_t end = path.find_last_not_of(kPathFill);
  // The listed path is compared without its trailing fill, and `read` must equal the rest exactly.
  // A path of nothing but fill has no such rest, so `read` stands.
  bool same = end != std::string_view::npos && path.substr(0, end + 1) == read;
  return same ? path : read;
}

RecipientIndex::RecipientIndex(CatalogReader& catalog, std::string_view root,
                               const CatalogGaps* gaps)
    : catalog_(catalog), root_(root), written_(gaps) {}

// Only record numbers are kept here, as runs chained per directory; names are left for Load to
// read. Numbers must come in ascending order, since a run is extended by moving its end. Records
// 10, 11 and 14 of one directory, with no other directory added between, make the single run 10 to
// 15 (end excluded) with a count of 3.
void RecipientIndex::Add(std::uint64_t number, std::string_view relative) {
  std::string_view directory;
  std::string_view name;
  Split(relative, &directory, &name);
  if (current_ != kNoDirectory && directories_[current_].text == directory) {
    // Records skipped in between stay inside the run; reading back skips them.
    runs_[directories_[current_].last_run].end = number + 1;
  } else {
    std::uint32_t hash = Hash(directory);
    std::size_t found = FindDirectory(directory, hash);
    if (found == kNoDirectory) {
      // directory_slots_ holds a directory's index plus one in 32 bits, with 0 for an empty slot,
      // so the index must leave room for that one.
      if (directories_.size() >= UINT32_MAX - 1) {
        full_ = true;
        return;
      }
      found = AddDirectory(directory, hash);
    }
    // kNoRun marks the end of a chain, so no real run may have that number.
    if (runs_.size() >= kNoRun) {
      full_ = true;
      return;
    }
    auto run = static_cast<std::uint32_t>(runs_.size());
    runs_.push_back({number, number + 1, kNoRun});
    Directory& kept = directories_[found];
    // New runs go to the end of the chain, which keeps a directory's records in catalog order;
    // Load relies on this to let the first record of a path win.
    if (kept.first_run == kNoRun) {
      kept.first_run = run;
    } else {
      runs_[kept.last_run].next = run;
    }
    kept.last_run = run;
    current_ = found;
  }
  if (++directories_[current_].records > kMostDirectoryRecords) full_ = true;
}

// One directory is held in memory at a time, so lookups grouped by directory read each directory's
// records once, while lookups that alternate between two read them again at every change.
bool RecipientIndex::Find(std::string_view relative, Entry* entry) {
  std::string_view directory;
  std::string_view name;
  Split(relative, &directory, &name);
  if (loaded_ == kNoDirectory || directories_[loaded_].text != directory) {
    std::size_t found = FindDirectory(directory, Hash(directory));
    if (found == kNoDirectory || !Load(found)) return false;
  }
  std::uint32_t hash = Hash(name);
  std::size_t mask = loaded_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = loaded_slots_[i];
    if (slot.position == 0) return false;
    std::size_t at = slot.position - 1;
    // Equal hashes do not prove equal names, so the name is compared too, and a mismatch goes on
    // to the next slot.
    if (slot.hash != hash || NameAt(at) != name) continue;
    std::string_view texts(loaded_texts_);
    entry->date = texts.substr(at, kDateLength);
    entry->time = texts.substr(at + kDateLength, kTimeLength);
    entry->size = texts.substr(at + kDateLength + kTimeLength, kSizeLength);
    entry->relative = relative;
    entry->record = slot.record;
    return true;
  }
}

bool RecipientIndex::Load(std::size_t directory) {
  // Cleared before anything is overwritten: if a read fails midway, the next Find loads again
  // instead of searching a half-filled table.
  loaded_ = kNoDirectory;
  loaded_texts_.clear();
  const Directory& wanted = directories_[directory];
  loaded_slots_.assign(SlotsFor(wanted.records), Slot{0, 0, 0});
  std::size_t mask = loaded_slots_.size() - 1;
  read_buffer_.resize(kRecordsARead * kCatalogRecordSize);
  for (std::uint32_t run = wanted.first_run; run != kNoRun; run = runs_[run].next) {
    for (std::uint64_t at = runs_[run].first; at < runs_[run].end; at += kRecordsARead) {
      std::uint64_t count = std::min<std::uint64_t>(kRecordsARead, runs_[run].end - at);
      long got = catalog_.ReadAt(at * kCatalogRecordSize, read_buffer_.data(),
                                 static_cast<std::size_t>(count) * kCatalogRecordSize);
      if (got < 0) return false;
      auto bytes = static_cast<std::size_t>(got);
      for (std::size_t offset = 0, number = 0; offset < bytes;
           offset += kCatalogRecordSize, ++number) {
        // A read may end inside a record, so the last one is parsed with only the bytes that came.
        std::size_t length = std::min(kCatalogRecordSize, bytes - offset);
        CatalogRecordView record = ParseCatalogRecord(read_buffer_.data() + offset, length);
        // Must come before RelativePath, so that the name stored is cut from the corrected path.
        record.path = written_.Of(at + number, record.path);
        std::string_view relative = RelativePath(record, root_);
        std::string_view in;
        std::string_view name;
        Split(relative, &in, &name);
        // A run can span records that were skipped when it was built, so each record's directory
        // is checked again.
        if (relative.empty() || in != wanted.text) continue;
        std::uint32_t hash = Hash(name);
        std::size_t slot = hash & mask;
        for (; loaded_slots_[slot].position != 0; slot = (slot + 1) & mask) {
          const Slot& taken = loaded_slots_[slot];
          if (taken.hash == hash && NameAt(taken.position - 1) == name) break;
        }
        if (loaded_slots_[slot].position != 0) continue;  // a later record of a path already kept
        // The position is the entry's offset in loaded_texts_ plus one, as 0 means an empty slot:
        // the first entry, at offset 0, gets position 1.
        loaded_slots_[slot] = {hash, static_cast<std::uint32_t>(loaded_texts_.size() + 1),
                               at + number};
        Append(record.date, kDateLength);
        Append(record.time, kTimeLength);
        Append(record.size, kSizeLength);
        // The name's length goes ahead of it because names vary in size, while the three fields
        // before it have fixed widths. NameAt reads this same layout.
        auto name_length = static_cast<std::uint16_t>(name.size());
        loaded_texts_.append(reinterpret_cast<const char*>(&name_length), sizeof name_length);
        loaded_texts_.append(name);
      }
    }
  }
  loaded_ = directory;
  return true;
}

std::uint32_t RecipientIndex::Hash(std::string_view text) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>()(text));
}

void RecipientIndex::Split(std::string_view relative, std::string_view* directory,
                           std::string_view* name) {
  // The separator stays with the directory: "x" and "/x" (a root that ends
  // in a separator) are told apart.
  std::size_t cut = relative.rfind(platform::kPathSeparator);
  std::size_t at = cut == std::string_view::npos ? 0 : cut + 1;
  *directory = relative.substr(0, at);
  *name = relative.substr(at);
}

// Returns the directory's index, or kNoDirectory. The table has no slots until the first
// AddDirectory, and a mask taken from size 0 would be useless.
std::size_t RecipientIndex::FindDirectory(std::string_view text, std::uint32_t hash) const {
  if (directory_slots_.empty()) return kNoDirectory;
  std::size_t mask = directory_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint32_t slot = directory_slots_[i];
    if (slot == 0) return kNoDirectory;
    const Directory& directory = directories_[slot - 1];
    if (directory.hash == hash && directory.text == text) return slot - 1;
  }
}

// The caller must have found `text` missing, as no duplicate is looked for here. The ninth
// directory raises the table from 16 slots to 32; the slots are then refilled from the stored
// hashes, without hashing any text again.
std::size_t RecipientIndex::AddDirectory(std::string_view text, std::uint32_t hash) {
  if (directory_slots_.size() < SlotsFor(directories_.size() + 1)) {
    directory_slots_.assign(SlotsFor(directories_.size() + 1), 0);
    std::size_t mask = directory_slots_.size() - 1;
    for (std::size_t d = 0; d < directories_.size(); ++d) {
      std::size_t i = directories_[d].hash & mask;
      while (directory_slots_[i] != 0) i = (i + 1) & mask;
      directory_slots_[i] = static_cast<std::uint32_t>(d + 1);
    }
  }
  std::size_t mask = directory_slots_.size() - 1;
  std::size_t i = hash & mask;
  while (directory_slots_[i] != 0) i = (i + 1) & mask;
  directories_.push_back({Keep(text), hash, kNoRun, kNoRun, 0});
  directory_slots_[i] = static_cast<std::uint32_t>(directories_.size());
  return directories_.size() - 1;
}

// Blocks are never resized, so the views handed out stay valid while directories_ grows. What is
// left of a block too short for the next text stays unused.
std::string_view RecipientIndex::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (text_used_ + text.size() > kTextBlock) {
    // A directory text never exceeds the path field, far below a block.
    text_blocks_.push_back(std::make_unique<char[]>(kTextBlock));
    text_used_ = 0;
  }
  char* at = text_blocks_.back().get() + text_used_;
  std::memcpy(at, text.data(), text.size());
  text_used_ += text.size();
  return {at, text.size()};
}

std::string_view RecipientIndex::NameAt(std::size_t at) const {
  std::uint16_t length;
  // Copied out byte by byte because names of any length put the number at unaligned offsets.
  std::memcpy(&length, loaded_texts_.data() + at + kFieldsLength, sizeof length);
  return std::string_view(loaded_texts_).substr(at + kFieldsLength + sizeof length, length);
}

void RecipientIndex::Append(std::string_view text, std::size_t width) {
  // Only a short last record has shorter texts, and it never holds a usable path.
  loaded_texts_.append(text.substr(0, width));
  // Padding keeps every field at its fixed offset: "123" in a width of 8 is followed by five
  // spaces.
  loaded_texts_.append(width - (text.size() < width ? text.size() : width), ' ');
}
