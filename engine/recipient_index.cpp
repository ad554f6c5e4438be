// The recipient catalog's records by relative path: an open-addressing table
// over one buffer of texts, built once the catalog is read.
#include "engine/recipient_index.h"

#include <cstring>
#include <functional>

#include "platform/path.h"

namespace {

/// Records whose path is no longer than this are skipped.
constexpr std::size_t kShortPathLength = 3;

}  // namespace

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

void RecipientIndex::Add(const CatalogRecordView& record, std::string_view relative) {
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

void RecipientIndex::Seal() {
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

void RecipientIndex::Warm(std::string_view records, std::string_view root) {
  if (slots_.empty()) return;
  constexpr std::size_t kMaxRecords = 256;
  std::size_t slot_of[kMaxRecords];
  std::size_t count = 0;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t at = 0; at + kCatalogRecordSize <= records.size() && count < kMaxRecords;
       at += kCatalogRecordSize) {
    CatalogRecordView record = ParseCatalogRecord(records.data() + at, kCatalogRecordSize);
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

bool RecipientIndex::Find(std::string_view relative, Entry* entry) const {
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

std::uint32_t RecipientIndex::Hash(std::string_view text) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>()(text));
}

std::string_view RecipientIndex::RelativeAt(std::size_t at) const {
  std::uint16_t length;
  std::memcpy(&length, texts_.data() + at + kLengthAt, sizeof length);
  return std::string_view(texts_).substr(at + kLengthAt + sizeof length, length);
}

std::size_t RecipientIndex::Probe(std::string_view relative, std::uint32_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return i;
    if (slot.hash == hash && RelativeAt(Offset(slot)) == relative) return i;
  }
}

void RecipientIndex::Append(std::string_view text, std::size_t width) {
  texts_.append(text.substr(0, width));
  texts_.append(width - (text.size() < width ? text.size() : width), ' ');
}
