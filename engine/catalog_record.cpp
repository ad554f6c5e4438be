// Writing and reading the fields of a catalog record, and the one calendar
// (proleptic Gregorian) that turns its date texts into days and back.
#include "engine/catalog_record.h"

#include <cstring>

#include "platform/error_text.h"
#include "platform/path.h"

namespace {

// Years of four digits are all the date field holds. Earlier and later times
// are clamped to its first and last second, which keeps the order of dates.
constexpr std::int64_t kFirstRecordableTime = -30610224000;  // 01.01.1000 00:00:00
constexpr std::int64_t kLastRecordableTime = 253402300799;   // 31.12.9999 23:59:59
constexpr std::int64_t kSecondsPerDay = 86400;

struct CivilDate {
  std::int64_t year;
  std::int64_t month;  ///< 1 to 12
  std::int64_t day;    ///< 1 to 31
};

// Days are counted from 01.01.1970; years run from March in both directions,
// so that the leap day comes last in a year.
CivilDate CivilFromDays(std::int64_t days) {
  // Shifts the count to start at 01.03.0000, the first day of a 400-year era. Day 0 becomes
  // 719468, which is era 4, day 135080 of it, year 369 and day 306 of that year; shifted month 10
  // is January, so the result is 01.01.1970.
  days += 719468;
  // Division truncates toward zero, so a negative count is lowered first to get the era below it,
  // which keeps day_of_era within 0 to 146096.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t day_of_era = days - era * 146097;
  std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The inverse of CivilFromDays, with the same March-based years. It checks no ranges: the zeros
// that Moment gives for missing fields still yield a number. 01.03.2000 is day 0 of era 5, so 5 *
// 146097 - 719468 = 11017.
std::int64_t DaysFromCivil(CivilDate date) {
  std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  std::int64_t year_of_era = year - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61 and so on.
  std::int64_t day_of_year =
      (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Fills from the right with leading zeros, so 7 in width 2 gives "07". A value too wide loses its
// leading digits, so callers bound it first.
void PutDigits(char* at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::int64_t ClampedLocalTime(std::int64_t utc, std::int64_t offset) {
  // Compare before adding: a time near the limits of the type must not wrap.
  if (utc < kFirstRecordableTime - offset) return kFirstRecordableTime;
  if (utc > kLastRecordableTime - offset) return kLastRecordableTime;
  return utc + offset;
}

std::uint64_t Field(std::string_view text, std::size_t offset, std::size_t width) {
  // substr throws when it starts past the end of the text; a field that a short text lacks counts
  // as 0 instead.
  if (offset >= text.size()) return 0;
  return LeadingNumber(text.substr(offset, width));
}

}  // namespace

CatalogRecordView ParseCatalogRecord(const char* record, std::size_t length) {
  if (length >= kCatalogRecordSize) {
    // The pass takes apart every record of two catalogs, and most of a path
    // field is fill, here skipped eight bytes at a time.
    constexpr std::uint64_t kFill8 = 0x0101010101010101u * static_cast<unsigned char>(kPathFill);
    const char* path = record + kPathOffset;
    std::size_t end = kPathFieldLength;
    // The fill word repeats one byte, so byte order does not matter, and memcpy allows any
    // alignment. With a 40-character path, 27 words go and end is 44; the next word holds path
    // bytes and stops the loop, and the byte loop below takes end to 40. It also handles the 4
    // bytes left over, as 260 is no multiple of 8.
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
  // Cuts each field to the bytes there are: of 25 bytes, the size field keeps 5 and the path is
  // empty.
  auto part = [&](std::size_t offset, std::size_t width) -> std::string_view {
    if (length <= offset) return {};
    std::size_t n = length - offset < width ? length - offset : width;
    return {record + offset, n};
  };
  CatalogRecordView view{part(kDateOffset, kDateLength), part(kTimeOffset, kTimeLength),
                         part(kSizeOffset, kSizeLength), part(kPathOffset, kPathFieldLength)};
  std::size_t end = view.path.find_last_not_of(kPathFill);
  view.path = end == std::string_view::npos ? std::string_view() : view.path.substr(0, end + 1);
  return view;
}

void RecordFieldWriter::Put(char* r, std::int64_t last_write_utc, std::uint64_t size) {
  std::int64_t local = ClampedLocalTime(last_write_utc, utc_offset_);
  std::int64_t day = local / kSecondsPerDay;
  std::int64_t second_of_day = local % kSecondsPerDay;
  // The remainder of a time before 1970 is negative: -1 is day 0, second -1, and becomes day -1,
  // second 86399, which is 31.12.1969 23:59:59.
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --day;
  }
  // The starting value of cached_day_ lies far outside the clamped range, so the first call fills
  // the cache.
  if (day != cached_day_) {
    CivilDate date = CivilFromDays(day);
    PutDigits(cached_date_ + 0, static_cast<std::uint64_t>(date.day), 2);
    cached_date_[2] = '.';
    PutDigits(cached_date_ + 3, static_cast<std::uint64_t>(date.month), 2);
    cached_date_[5] = '.';
    PutDigits(cached_date_ + 6, static_cast<std::uint64_t>(date.year), 4);
    cached_day_ = day;
  }
  std::memcpy(r + kDateOffset, cached_date_, kDateLength);
  r[10] = '\t';
  PutDigits(r + kTimeOffset, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  r[13] = ':';
  PutDigits(r + 14, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  r[16] = ':';
  PutDigits(r + 17, static_cast<std::uint64_t>(second_of_day % 60), 2);
  r[19] = '\t';
  // Without the cap PutDigits would keep just the last ten digits, and a size of 10000000000 would
  // read as 0.
  PutDigits(r + kSizeOffset, size > kLargestRecordableSize ? kLargestRecordableSize : size,
            static_cast<int>(kSizeLength));
  r[30] = '\t';
}

void WriteRecord(char* r, RecordFieldWriter& fields, std::int64_t last_write_utc,
                 std::uint64_t size, std::string_view directory, std::string_view name) {
  fields.Put(r, last_write_utc, size);
  char* path = r + kPathOffset;
  std::memcpy(path, directory.data(), directory.size());
  path[directory.size()] = platform::kPathSeparator;
  std::memcpy(path + directory.size() + 1, name.data(), name.size());
  std::size_t used = directory.size() + 1 + name.size();
  // The length is unsigned and would wrap if the path were over 260 bytes, so FitsPathField must
  // hold before the call; a path of exactly 260 gets no fill.
  std::memset(path + used, kPathFill, kPathFieldLength - used);
  r[kCatalogRecordSize - 2] = '\r';
  r[kCatalogRecordSize - 1] = '\n';
}

// Joins as WriteRecord does, so the text matches the path written for the same directory and name.
// It does not check the length.
std::string RecordPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  path += platform::kPathSeparator;
  path.append(name);
  return path;
}

std::uint64_t LeadingNumber(std::string_view text) {
  // Nineteen nines are still below 2^64; digits after the nineteenth are ignored.
  constexpr std::size_t kMaxDigits = 19;  // stays within 64 bits
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.size() && i < kMaxDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

std::array<std::uint64_t, 6> Moment(std::string_view date, std::string_view time) {
  // The year comes first, so comparing two arrays element by element orders them in time, which
  // the texts, beginning with the day, would not.
  return {Field(date, 6, 4), Field(date, 3, 2), Field(date, 0, 2),
          Field(time, 0, 2), Field(time, 3, 2), Field(time, 6, 2)};
}

std::int64_t SecondsOf(std::string_view date, std::string_view time) {
  auto m = Moment(date, time);
  std::int64_t days =
      DaysFromCivil({static_cast<std::int64_t>(m[0]), static_cast<std::int64_t>(m[1]),
                     static_cast<std::int64_t>(m[2])});
  return days * kSecondsPerDay + static_cast<std::int64_t>(m[3] * 3600 + m[4] * 60 + m[5]);
}

bool CatalogReader::Open(const char* path, std::string* err) {
  // Kept because the messages of later read failures name the path.
  path_ = path;
  return file_.OpenPrivateForReading(path_, err);
}

std::size_t CatalogReader::Next(const char** record) {
  // Fill moves the buffered bytes, so a record pointer, and the views parsed from it, hold only
  // until the next call.
  if (end_ - begin_ < kCatalogRecordSize) Fill();
  std::size_t length = end_ - begin_ < kCatalogRecordSize ? end_ - begin_ : kCatalogRecordSize;
  *record = buffer_.data() + begin_;
  begin_ += length;
  return length;
}

long CatalogReader::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so it repeats until the size is met or the
  // file ends. The buffer and position used by Next are not touched.
  while (got < size) {
    long n = file_.ReadAt(buffer + got, size - got, offset + got);
    if (n < 0) {
      failed_ = true;
      error_ = platform::LastCallFailure("read", path_);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

void CatalogReader::Fill() {
  // The rest of a cut record moves to the front so that the next read completes it in one piece;
  // memmove because the two ranges may overlap.
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  // Stops once one whole record is buffered, though a read asks for all the free room. at_end_
  // stays set after the end or a failure, so no further read in order is tried; failed() tells the
  // two apart.
  while (!at_end_ && end_ < kCatalogRecordSize) {
    long n = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
      failed_ = true;
      error_ = platform::LastCallFailure("read", path_);
    }
    if (n <= 0) {
      at_end_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(n);
  }
}
