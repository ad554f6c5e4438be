// A whole catalog in memory, its records by relative path: for the passes
// that look at both sides at once (the content check, the mirror's removals).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class LoadedCatalog {
 public:
  struct Record {
    std::string_view relative;
    std::string_view date;
    std::string_view time;
    std::string_view size;
  };

  /// Reads the catalog at `path`, whose records lie below `root`; records
  /// outside it or too short to name a file are passed over. False when it
  /// cannot be read.
  bool Load(const std::string& path, std::string_view root);

  /// The records, in catalog order.
  const std::vector<Record>& records() const { return records_; }
  /// The first record of `relative`, as the comparison finds it; nullptr when none.
  const Record* Find(std::string_view relative) const;

 private:
  std::string bytes_;
  std::vector<Record> records_;
  std::unordered_map<std::string_view, std::size_t> by_path_;
};
