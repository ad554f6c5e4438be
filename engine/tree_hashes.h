// XXH3-128 hashes of files below a tree's root, side by side on worker
// threads: what two machines compare instead of sending the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FileHash {
  bool read = false;  ///< false: `err` says why not
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::string err;
  bool operator==(const FileHash& other) const {
    return read && other.read && low == other.low && high == other.high;
  }
};

/// The hash of each file `relatives[i]` below `root`, reached as the copies
/// reach it (no link followed below the root), on `workers` threads (0: the
/// machine's cores); `stop`, asked between files, ends early, leaving the
/// rest unread.
std::vector<FileHash> HashFiles(const std::string& root, const std::vector<std::string>& relatives,
                                unsigned workers, const std::function<bool()>& stop = nullptr);
