#include "engine/tree_files.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/listing.h"
#include "platform/path.h"
#include "platform/staging.h"
#include "platform/time.h"

namespace {

constexpr std::uint64_t kLargestRecordableSize = 9999999999;

struct Walk {
  const TreeFileVisitor& visit;
  std::int64_t utc_offset;
  std::string directory;  ///< the directory being listed
  std::size_t root_length;

  void List() {
    std::vector<std::string> subdirectories;
    {
      platform::DirectoryListing listing;
      if (!listing.Start(directory)) return;
      platform::DirectoryEntry entry;
      while (listing.Next(&entry)) {
        if (entry.is_directory) {
          subdirectories.emplace_back(entry.name);
          continue;
        }
        // An interrupted run's staged copy is nobody's file; no program takes it.
        if (platform::IsStagingName(entry.name)) continue;
        Visit(entry);
      }
    }
    // Listed after the files, and one listing open at a time: a deep tree
    // must not run out of descriptors.
    for (const std::string& name : subdirectories) {
      std::size_t parent = directory.size();
      directory += platform::kPathSeparator;
      directory += name;
      List();
      directory.resize(parent);
    }
  }

  void Visit(const platform::DirectoryEntry& entry) {
    platform::CalendarTime t;
    if (!platform::ToCalendar(entry.last_write_utc, utc_offset, &t)) t = {1000, 1, 1, 0, 0, 0};
    char date[16];
    char time[16];
    char size[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", t.day, t.month, t.year);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    std::snprintf(size, sizeof size, "%010llu",
                  static_cast<unsigned long long>(
                      entry.size > kLargestRecordableSize ? kLargestRecordableSize : entry.size));
    std::string relative;
    if (directory.size() > root_length) {
      relative = directory.substr(root_length + 1);
      relative += platform::kPathSeparator;
    }
    relative += entry.name;
    visit(relative, {date, time, size});
  }
};

}  // namespace

void ForEachFileBelow(const std::string& root, const TreeFileVisitor& visit) {
  Walk walk{visit, platform::CurrentUtcOffset(), root, root.size()};
  walk.List();
}
