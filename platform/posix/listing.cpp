#include "platform/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

DIR* AsDir(void* handle) { return static_cast<DIR*>(handle); }

// What a listing reports of a non-directory entry once its target is known.
bool FillFile(const struct stat& st, DirectoryEntry* entry) {
  if (!S_ISREG(st.st_mode)) return false;
  entry->is_directory = false;
  entry->last_write_utc = st.st_mtim.tv_sec;
  entry->size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

bool DirectoryListing::Start(std::string_view directory) {
  End();
  if (directory.size() > kMaxDirectoryText) return false;
  // The text is not NUL-terminated; a buffer of the longest accepted text
  // keeps the listing free of allocation.
  char path[kMaxDirectoryText + 1];
  if (!directory.empty()) std::memcpy(path, directory.data(), directory.size());
  path[directory.size()] = '\0';
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  handle_ = dir;
  fd_ = fd;
  return true;
}

bool DirectoryListing::Next(DirectoryEntry* entry) {
  if (!handle_) return false;
  while (const dirent* d = readdir(AsDir(handle_))) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st;
    switch (d->d_type) {
      case DT_DIR:
        // A real directory, known without a stat: its time and size are not
        // used by anyone, so they stay 0.
        entry->name = name;
        entry->is_directory = true;
        entry->last_write_utc = 0;
        entry->size = 0;
        return true;
      case DT_REG:
      case DT_LNK:
        // Following the link gives the target's time and size. A link to a
        // directory is left out: following one could loop forever or leave
        // the tree. A dangling link fails the stat and is left out too.
        if (fstatat(fd_, name, &st, 0) != 0) continue;
        if (!FillFile(st, entry)) continue;
        entry->name = name;
        return true;
      case DT_UNKNOWN:
        // Some file systems do not fill in the type: look at the entry itself
        // first, so that a link to a directory is still told from one.
        if (fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          entry->name = name;
          entry->is_directory = true;
          entry->last_write_utc = st.st_mtim.tv_sec;
          entry->size = 0;
          return true;
        }
        if (S_ISLNK(st.st_mode) && fstatat(fd_, name, &st, 0) != 0) continue;
        if (!FillFile(st, entry)) continue;
        entry->name = name;
        return true;
      default:
        // FIFOs, sockets and devices: reading one could block forever.
        continue;
    }
  }
  return false;
}

void DirectoryListing::End() {
  if (!handle_) return;
  closedir(AsDir(handle_));  // closes fd_ as well
  handle_ = nullptr;
  fd_ = -1;
}

}  // namespace platform
