// Walks every file below a tree's root for the copy and delete programs'
// reports, with the fields a catalog record would give each file.
#include "engine/tree_files.h"

#include <cstdint>
#include <vector>

#include "engine/catalog_record.h"
#include "platform/listing.h"
#include "platform/path.h"
#include "platform/staging.h"
#include "platform/time.h"

namespace {

struct Walk {
  const TreeFileVisitor& visit;
  RecordFieldWriter fields;
  std::string root;
  std::string directory;  ///< the directory being listed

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
        if (platform::IsOurStagedCopy(entry.name)) continue;
        Visit(entry);
      }
    }
    // Listed after the files, and one listing open at a time: a deep tree
    // must not run out of descriptors.
    for (const std::string& name : subdirectories) {
      std::string parent = RecordPath(directory, name);
      parent.swap(directory);
      List();
      parent.swap(directory);
    }
  }

  void Visit(const platform::DirectoryEntry& entry) {
    char record[kPathOffset];
    fields.Put(record, entry.last_write_utc, entry.size);
    std::string relative = platform::JoinPath(platform::PathBelow(directory, root), entry.name);
    visit(relative, {{record + kDateOffset, kDateLength},
                     {record + kTimeOffset, kTimeLength},
                     {record + kSizeOffset, kSizeLength}});
  }
};

}  // namespace

void ForEachFileBelow(const std::string& root, const TreeFileVisitor& visit) {
  Walk walk{visit, RecordFieldWriter(platform::CurrentUtcOffset()), root, root};
  walk.List();
}
