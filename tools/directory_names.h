#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

/// Reads the names of an open listing, "." and ".." left out, into `names`;
/// false when the listing broke off with an error (the names read so far stay).
/// Reading every name before acting on any keeps removals and copies from
/// changing what the listing still has to show.
inline bool ReadNames(DIR* listing, std::vector<std::string>* names) {
  while (true) {
    errno = 0;
    dirent* entry = readdir(listing);
    if (!entry) return errno == 0;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
}
