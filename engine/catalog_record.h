// The catalog record: its byte layout, the one writer of its fields, the one
// reader, the buffered catalog reader and the calendar both sides use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// A catalog lists every file of one tree, one record a file, in the order the
// scan meets them, with nothing before, between or after the records:
//
//   bytes    width  content
//   0-9      10     last-write date, local time, DD.MM.YYYY
//   10       1      tab
//   11-18    8      last-write time, HH:MM:SS, 24-hour clock
//   19       1      tab
//   20-29    10     size in bytes, ten digits with leading zeros
//   30       1      tab
//   31-290   260    full path, then '#' up to 260 characters
//   291-292  2      CR LF
//
// Readers go by position. A path's own trailing '#' cannot be told from the
// fill and is lost on reading.

inline constexpr std::size_t kCatalogRecordSize = 293;
inline constexpr std::size_t kDateOffset = 0;
inline constexpr std::size_t kDateLength = 10;
inline constexpr std::size_t kTimeOffset = 11;
inline constexpr std::size_t kTimeLength = 8;
inline constexpr std::size_t kSizeOffset = 20;
inline constexpr std::size_t kSizeLength = 10;
inline constexpr std::size_t kPathOffset = 31;
inline constexpr std::size_t kPathFieldLength = 260;
inline constexpr char kPathFill = '#';

/// The largest size the ten digits hold; larger files are recorded with it.
inline constexpr std::uint64_t kLargestRecordableSize = 9999999999;

/// The parts of a record as a reader takes them; views into the record.
struct CatalogRecordView {
  std::string_view date;
  std::string_view time;
  std::string_view size;
  std::string_view path;  ///< the path field less the run of fill at its end
};

/// Takes the parts of `length` bytes read from a catalog. A short read gives
/// what it holds; no read at all gives an empty path.
CatalogRecordView ParseCatalogRecord(const char* record, std::size_t length);

/// Writes the date, time and size fields of a record and the tabs after them
/// (bytes 0 to 30). Times are taken to local time by the offset fixed when the
/// writer is made, so that all records of a run are shifted alike.
class RecordFieldWriter {
 public:
  explicit RecordFieldWriter(std::int64_t utc_offset) : utc_offset_(utc_offset) {}

  /// Times before 01.01.1000 and after 31.12.9999 are written as those
  /// limits, sizes above kLargestRecordableSize as it: the fields keep their
  /// widths and the order of what they hold.
  void Put(char* record, std::int64_t last_write_utc, std::uint64_t size);

 private:
  std::int64_t utc_offset_;
  // Most files of a directory share their day: the calendar date is worked
  // out again only when the day changes.
  std::int64_t cached_day_ = INT64_MIN;
  char cached_date_[kDateLength] = {};
};

/// Writes a whole record: the fields, `directory`, a separator and `name` as
/// its path, the fill and the line end. The path must fit the path field.
void WriteRecord(char* record, RecordFieldWriter& fields, std::int64_t last_write_utc,
                 std::uint64_t size, std::string_view directory, std::string_view name);

/// A record's path: `directory`, a separator and `name`, always with the
/// separator, so that a directory ending in one gives two in a row and the
/// cut by the length of the directory plus one still leaves the name.
std::string RecordPath(std::string_view directory, std::string_view name);

/// The longest full path: the data model holds a path in 260 bytes, its end
/// included, so the field's 260th character is only ever fill. A catalog
/// takes no path that a copy could not.
inline constexpr std::size_t kMaxPathLength = kPathFieldLength - 1;

/// Whether `directory`, a separator and `name` make a path of at most
/// kMaxPathLength characters.
inline bool FitsPathLimit(std::string_view directory, std::string_view name) {
  return directory.size() + 1 + name.size() <= kMaxPathLength;
}

/// The number that the digits at the start of `text` make; a text that does
/// not begin with a digit gives 0.
std::uint64_t LeadingNumber(std::string_view text);

/// Year, month, day, hour, minute and second of a DD.MM.YYYY date text and a
/// HH:MM:SS time text, in the order that sorts them in time.
std::array<std::uint64_t, 6> Moment(std::string_view date, std::string_view time);

/// Seconds since 01.01.1970 of a date and time text, in the calendar the
/// writer uses; only differences between two of them mean anything.
std::int64_t SecondsOf(std::string_view date, std::string_view time);

/// Reads a catalog record by record through one buffer of many records.
class CatalogReader {
 public:
  /// Opens a catalog this user wrote; one that another user could have put
  /// at its name is refused, with the reason in `err`.
  bool Open(const char* path, std::string* err = nullptr);

  /// The next record, as many bytes of it as the catalog still holds (fewer
  /// than a record only at its end); 0 at the end and after a failed read.
  std::size_t Next(const char** record);

  bool failed() const { return failed_; }
  /// Why the read failed, in the system's words.
  const std::string& error() const { return error_; }

  /// Reads up to `size` bytes from byte `offset` on, apart from the reads in
  /// order; the count read, fewer only at the end, and -1 on failure, which
  /// fails the reader as a failed read in order does.
  long ReadAt(std::uint64_t offset, char* buffer, std::size_t size);

 private:
  static constexpr std::size_t kBufferRecords = 224;

  void Fill();

  platform::File file_;
  std::string path_;
  std::string error_;
  std::vector<char> buffer_ = std::vector<char>(kCatalogRecordSize * kBufferRecords);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};
