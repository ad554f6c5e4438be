// The recipient catalog's records by relative path, and how a record's path
// relates to its entry's Path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog_record.h"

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
                              RecordPlace* place = nullptr);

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
  void Add(const CatalogRecordView& record, std::string_view relative);

  /// More records than the index can hold: it is not complete.
  bool full() const { return full_; }

  /// Builds the table over the records kept, in their order, so that the
  /// first record of a path is the one found. Sized once for them all, it
  /// never grows.
  void Seal();

  /// Brings what the lookups of `records` will read into the cache, all at
  /// once, and changes nothing. Lookups land anywhere in a large index; loads
  /// issued together wait for memory side by side, where one lookup after
  /// another would each wait on its own.
  void Warm(std::string_view records, std::string_view root);

  bool Find(std::string_view relative, Entry* entry) const;

 private:
  static constexpr std::size_t kAlignment = 8;
  static constexpr std::size_t kLengthAt = kDateLength + kTimeLength + kSizeLength;

  struct Slot {
    std::uint32_t hash;
    std::uint32_t position;  ///< entry offset / kAlignment + 1; 0 marks a free slot
  };

  static std::uint32_t Hash(std::string_view text);

  static std::size_t Offset(const Slot& slot) { return (slot.position - 1) * kAlignment; }

  /// Where the entry after the one at `at` begins.
  static std::size_t End(std::size_t at, std::string_view relative) {
    std::size_t end = at + kLengthAt + sizeof(std::uint16_t) + relative.size();
    return (end + kAlignment - 1) / kAlignment * kAlignment;
  }

  std::string_view RelativeAt(std::size_t at) const;

  /// The slot that holds `relative`, or the free slot where it belongs.
  std::size_t Probe(std::string_view relative, std::uint32_t hash) const;

  /// Keeps a text at its fixed width; only a short last record has shorter
  /// texts, and it never holds a usable path.
  void Append(std::string_view text, std::size_t width);

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::string texts_;
  bool full_ = false;
  std::uint64_t warm_sink_ = 0;
};
