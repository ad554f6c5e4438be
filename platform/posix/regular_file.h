// What a status call says of an entry, and the one check that an opened
// descriptor is a regular file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/error_text.h"
#include "platform/held_directory.h"

namespace platform {

inline EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

/// What a status call says of an entry, in the held directory's terms.
inline void FillStatus(const struct stat& st, EntryStatus* status) {
  status->kind = KindOf(st.st_mode);
  status->permissions = st.st_mode & 07777;
  status->size = static_cast<std::uint64_t>(st.st_size);
  status->access = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
  status->modification = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  status->change = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  status->owner = st.st_uid;
  status->device = st.st_dev;
  status->inode = st.st_ino;
  status->links = st.st_nlink;
}

/// The fields of EntryStatus, asked of statx: a file system may then leave
/// out what nobody reads (the birth time, the blocks).
constexpr unsigned kStatusFields = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_SIZE |
                                   STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_INO;

inline FileTime TimeOf(const struct statx_timestamp& time) { return {time.tv_sec, time.tv_nsec}; }

/// What statx says of an entry, in the held directory's terms.
inline void FillStatus(const struct statx& st, EntryStatus* status) {
  status->kind = KindOf(st.stx_mode);
  status->permissions = st.stx_mode & 07777;
  status->size = st.stx_size;
  status->access = TimeOf(st.stx_atime);
  status->modification = TimeOf(st.stx_mtime);
  status->change = TimeOf(st.stx_ctime);
  status->owner = st.stx_uid;
  status->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  status->inode = st.stx_ino;
  status->links = st.stx_nlink;
}

/// statx of `name` in `dir` (of `dir` itself for ""), `flags` as fstatat's;
/// false with errno set when it fails.
inline bool StatusAt(int dir, const char* name, int flags, EntryStatus* status) {
  struct statx st;
  if (name[0] == '\0') flags |= AT_EMPTY_PATH;
  if (statx(dir, name, flags, kStatusFields, &st) != 0) return false;
  FillStatus(st, status);
  return true;
}

/// The status of the open `fd` in `status`; false, with why in `err`,
/// unless it is a regular file. `shown` names it in the reason.
inline bool StatusOfRegularFile(int fd, const std::string& shown, EntryStatus* status,
                                std::string* err) {
  if (!StatusAt(fd, "", 0, status)) {
    SetError(err, LastCallFailure("fstat", shown));
    return false;
  }
  if (status->kind == EntryKind::kFile) return true;
  SetError(err, shown + ": not a regular file");
  return false;
}

/// What an opened descriptor turned out to be.
enum class Opened {
  kRegularFile,
  kDirectory,
  kOther,       ///< a FIFO, a device, a socket
  kStatFailed,  ///< fstat failed; errno says why
};

/// Reads the status of the open `fd` into `st` and tells what it is.
inline Opened CheckRegularFile(int fd, struct stat* st) {
  if (fstat(fd, st) != 0) return Opened::kStatFailed;
  if (S_ISREG(st->st_mode)) return Opened::kRegularFile;
  return S_ISDIR(st->st_mode) ? Opened::kDirectory : Opened::kOther;
}

}  // namespace platform
