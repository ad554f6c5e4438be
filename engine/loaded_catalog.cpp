// Reading a catalog whole and finding its records by relative path.

#include "engine/loaded_catalog.h"

#include "engine/catalog.h"
#include "platform/files.h"
#include "platform/path.h"

// The containers are emptied first, so after a failed open or read there are no records and Find
// gives nullptr.
bool LoadedCatalog::Load(const std::string& path, std::string_view root) {
  bytes_.clear();
  records_.clear();
  by_path_.clear();
  platform::File file;
  if (!file.OpenForReading(path, nullptr)) return false;
  char buffer[64 * 1024];
  for (;;) {
    long n = file.Read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    bytes_.append(buffer, static_cast<std::size_t>(n));
  }
  records_.reserve(bytes_.size() / kCatalogRecordSize);
  by_path_.reserve(bytes_.size() / kCatalogRecordSize);
  // Parsing waits until all the text is in bytes_: records and keys are views, and a further
  // append could move the text under them. A tail shorter than one record is passed over.
  for (std::size_t at = 0; at + kCatalogRecordSize <= bytes_.size(); at += kCatalogRecordSize) {
    CatalogRecordView record = ParseCatalogRecord(bytes_.data() + at, kCatalogRecordSize);
    std::string_view relative = platform::PathBelow(record.path, root);
    if (relative.empty()) continue;
    // The index stored is the place the push_back below fills; a path met again is dropped, so its
    // first record stays.
    if (!by_path_.emplace(relative, records_.size()).second) continue;
    records_.push_back({relative, record.date, record.time, record.size});
  }
  return true;
}

const LoadedCatalog::Record* LoadedCatalog::Find(std::string_view relative) const {
  auto found = by_path_.find(relative);
  return found == by_path_.end() ? nullptr : &records_[found->second];
}
