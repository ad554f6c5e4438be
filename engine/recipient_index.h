// The recipient catalog's records by relative path, and how a record's path
// relates to its entry's Path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog.h"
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

/// Gives each record of a catalog its path as the scan wrote it, where the
/// reader lost the path's end to the fill. Quickest for records asked for in
/// rising order.
class WrittenPaths {
 public:
  explicit WrittenPaths(const CatalogGaps* gaps) : gaps_(gaps) {}

  std::string_view Of(std::uint64_t number, std::string_view read);

 private:
  const CatalogGaps* gaps_;
  std::size_t next_ = 0;
};

/// The recipient catalog's records by relative path, the first record of each
/// path. Read through once, the catalog leaves here only its directories
/// (each text once) and where their records lie in it; a lookup reads the
/// records of the path's directory back from the catalog, all at once, and
/// keeps their texts until a path of another directory is looked up. A scan
/// writes a directory's files one after the other, so the sender's lookups
/// read each directory back once, and what is held stays the size of one
/// directory's records, not of the tree's.
class RecipientIndex {
 public:
  /// Views into the index, valid until the next lookup.
  struct Entry {
    std::string_view date;
    std::string_view time;
    std::string_view size;
    std::string_view relative;
    std::uint64_t record;  ///< the record's number in the catalog
  };

  /// Reads records back through `catalog` (open, and read through in order
  /// by the caller); `root` is the recipient entry's Path and `gaps` what its
  /// scan noted, if anything.
  RecipientIndex(CatalogReader& catalog, std::string_view root, const CatalogGaps* gaps);

  /// Keeps where the record `number` of the catalog lies, by the directory
  /// of its relative path; records come in the catalog's order.
  void Add(std::uint64_t number, std::string_view relative);

  /// More records than the index can hold: it is not complete.
  bool full() const { return full_; }

  /// Looks `relative` up; false when the recipient catalog holds no record of
  /// it, and when the catalog could not be read back (its reader failed).
  bool Find(std::string_view relative, Entry* entry);

 private:
  /// The records of one directory: its first run, its last, and how many.
  struct Directory {
    std::string_view text;  ///< the relative path up to its last separator
    std::uint32_t hash;
    std::uint32_t first_run;
    std::uint32_t last_run;
    std::uint64_t records;
  };
  /// Records [first, end) of the catalog, each of one directory or skipped.
  struct Run {
    std::uint64_t first;
    std::uint64_t end;
    std::uint32_t next;  ///< the directory's next run, kNoRun at its last
  };
  struct Slot {
    std::uint32_t hash;
    std::uint32_t position;  ///< the entry's offset + 1; 0 marks a free slot
    std::uint64_t record;
  };

  static constexpr std::uint32_t kNoRun = UINT32_MAX;
  static constexpr std::size_t kNoDirectory = SIZE_MAX;
  static constexpr std::size_t kFieldsLength = kDateLength + kTimeLength + kSizeLength;
  /// Entry offsets within a directory fit 32 bits.
  static constexpr std::uint64_t kMostDirectoryRecords =
      UINT32_MAX / (kFieldsLength + sizeof(std::uint16_t) + kPathFieldLength);
  static constexpr std::size_t kTextBlock = 64 * 1024;
  static constexpr std::size_t kRecordsARead = 224;

  static std::uint32_t Hash(std::string_view text);
  /// Cuts a relative path after its last separator.
  static void Split(std::string_view relative, std::string_view* directory, std::string_view* name);

  std::size_t FindDirectory(std::string_view text, std::uint32_t hash) const;
  std::size_t AddDirectory(std::string_view text, std::uint32_t hash);
  /// A stable copy of `text`, in blocks that never move.
  std::string_view Keep(std::string_view text);

  /// Reads the records of `directory` back and makes them the loaded ones.
  bool Load(std::size_t directory);
  void Append(std::string_view text, std::size_t width);
  std::string_view NameAt(std::size_t at) const;

  CatalogReader& catalog_;
  const std::string_view root_;
  WrittenPaths written_;
  bool full_ = false;

  std::vector<Directory> directories_;
  std::vector<std::uint32_t> directory_slots_;  ///< directory index + 1; 0 marks a free slot
  std::vector<Run> runs_;
  std::size_t current_ = kNoDirectory;  ///< the directory of the last record added
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  std::size_t text_used_ = kTextBlock;

  /// The loaded directory's records: the date, time and size texts, the
  /// name's length and the name, one after the other.
  std::size_t loaded_ = kNoDirectory;
  std::string loaded_texts_;
  std::vector<Slot> loaded_slots_;
  std::vector<char> read_buffer_;
};
