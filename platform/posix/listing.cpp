// Directory listings by getdents64, each entry resolved without leaving the tree.
#include "platform/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/held_directory.h"
#include "platform/posix/directory_reader.h"

namespace platform {

namespace {

// A listing reads its directory a batch of entries at a time into a buffer
// of its own, so names and types come without an allocation per entry; the
// entries still come out one by one, in the order the directory gives them.
constexpr std::size_t kBatchEntries = 128;
constexpr std::size_t kNameRoom = 256;  // a name of at most 255 bytes and its NUL

enum class Kind : unsigned char {
  kDirectory,  // known from the entry type, no stat needed
  kFile,       // a regular file: one status call for time and size
  kLink,       // a link: stat what it names
  kSpecial,    // a FIFO, socket or device by its entry type: never opened or followed
  kUnknown,    // the file system gave no type: look at the entry itself first
};

struct Pending {
  std::uint32_t name_offset = 0;  // into `names`, or into `long_names` for kNameTooLong
  Kind kind = Kind::kFile;
  bool reported = false;  // set once the entry is known to be listed
  bool is_directory = false;
  LeftOut left_out = LeftOut::kNone;
  int error = 0;  // for kUnexamined
  std::int64_t last_write_utc = 0;
  std::int64_t change_lag_ns = -1;
  std::uint64_t size = 0;
};

struct ListingState {
  explicit ListingState(int directory) : fd(directory), reader(directory) {}
  int fd;
  DirectoryReader reader;
  bool at_end = false;
  LeftOutEntries show_left_out = LeftOutEntries::kHide;
  std::size_t count = 0;  // entries in the batch
  std::size_t next = 0;   // the next one to hand out
  Pending entries[kBatchEntries];
  char names[kBatchEntries * kNameRoom];
  // Names too long for their room, kept only to be named; rare enough to
  // take an allocation each.
  std::vector<std::string> long_names;
};

/// The fields a listed entry needs: what it is, its times and its size.
constexpr unsigned kListedFields = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME;

// No AT_STATX_DONT_SYNC: on a network file system a cached status could
// hide a change, and the catalog decides what is copied.
int StatusOf(int dir_fd, const char* name, int flags, struct statx* st) {
  return statx(dir_fd, name, flags, kListedFields, st);
}

/// How long after its last write the inode last changed, in nanoseconds;
/// -1 where the change came first, or so long after that it is of no use.
std::int64_t ChangeLag(const struct statx& st) {
  constexpr std::int64_t kLongest = 1000000;  // seconds
  std::int64_t seconds = st.stx_ctime.tv_sec - st.stx_mtime.tv_sec;
  if (seconds < 0 || seconds > kLongest) return -1;
  std::int64_t lag = seconds * 1000000000 + (static_cast<std::int64_t>(st.stx_ctime.tv_nsec) -
                                             static_cast<std::int64_t>(st.stx_mtime.tv_nsec));
  return lag < 0 ? -1 : lag;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

LeftOut LeftOutOfType(mode_t mode) {
  if (S_ISFIFO(mode)) return LeftOut::kFifo;
  if (S_ISSOCK(mode)) return LeftOut::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return LeftOut::kDevice;
  return LeftOut::kUnexamined;
}

// An entry that went away between the listing and the look at it is no
// entry at all; any other failure is named.
void NoteFailedStat(Pending* entry) {
  if (errno == ENOENT) return;
  entry->left_out = LeftOut::kUnexamined;
  entry->error = errno;
}

// Follows the link `name`: a file behind it is listed with its target's time
// and size, anything else is left out by its kind.
bool FollowLink(int dir_fd, const char* name, Pending* entry, struct statx* st) {
  if (StatusOf(dir_fd, name, 0, st) == 0) {
    if (S_ISDIR(st->stx_mode)) {
      entry->left_out = LeftOut::kLinkToDirectory;
      return false;
    }
    return true;
  }
  if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
    entry->left_out = LeftOut::kDanglingLink;
    return false;
  }
  entry->left_out = LeftOut::kUnexamined;
  entry->error = errno;
  return false;
}

// Works out what the listing reports of one entry. A link to a directory is
// left out: following one could loop forever or leave the tree. Dangling
// links, FIFOs, sockets and devices are left out too.
void Resolve(int dir_fd, const char* name, Pending* entry) {
  struct statx st = {};
  switch (entry->kind) {
    case Kind::kSpecial:
      return;  // its kind is known from the listing; nothing is opened or followed
    case Kind::kDirectory:
      // Time and size of a directory are not used by anyone; they stay 0.
      entry->is_directory = true;
      entry->reported = true;
      return;
    case Kind::kUnknown:
      if (StatusOf(dir_fd, name, AT_SYMLINK_NOFOLLOW, &st) != 0) {
        NoteFailedStat(entry);
        return;
      }
      if (S_ISDIR(st.stx_mode)) {
        entry->is_directory = true;
        entry->last_write_utc = st.stx_mtime.tv_sec;
        entry->reported = true;
        return;
      }
      if (S_ISLNK(st.stx_mode) && !FollowLink(dir_fd, name, entry, &st)) return;
      break;
    case Kind::kLink:
      if (!FollowLink(dir_fd, name, entry, &st)) return;
      break;
    case Kind::kFile:
      if (StatusOf(dir_fd, name, 0, &st) != 0) {
        NoteFailedStat(entry);
        return;
      }
      // Swapped for a directory since the listing: it was not there to be named.
      if (S_ISDIR(st.stx_mode)) return;
      break;
  }
  if (!S_ISREG(st.stx_mode)) {
    entry->left_out = LeftOutOfType(st.stx_mode);
    return;
  }
  entry->last_write_utc = st.stx_mtime.tv_sec;
  entry->change_lag_ns = ChangeLag(st);
  entry->size = st.stx_size;
  entry->reported = true;
}

// Reads the next batch of entries and resolves them; false when the
// directory has no more.
bool FillBatch(ListingState* state) {
  state->count = 0;
  state->next = 0;
  state->long_names.clear();
  std::size_t used = 0;
  while (!state->at_end && state->count < kBatchEntries) {
    const struct dirent64* d = state->reader.Next();
    if (!d) {
      state->at_end = true;  // the end, or a listing error: both end the listing
      break;
    }
    if (IsDotOrDotDot(d->d_name)) continue;
    Kind kind;
    LeftOut special = LeftOut::kNone;
    switch (d->d_type) {
      case DT_DIR:
        kind = Kind::kDirectory;
        break;
      case DT_REG:
        kind = Kind::kFile;
        break;
      case DT_LNK:
        kind = Kind::kLink;
        break;
      case DT_UNKNOWN:
        kind = Kind::kUnknown;
        break;
      case DT_FIFO:
        kind = Kind::kSpecial;
        special = LeftOut::kFifo;
        break;
      case DT_SOCK:
        kind = Kind::kSpecial;
        special = LeftOut::kSocket;
        break;
      case DT_CHR:
      case DT_BLK:
        kind = Kind::kSpecial;
        special = LeftOut::kDevice;
        break;
      default:
        kind = Kind::kSpecial;
        special = LeftOut::kUnexamined;
        break;
    }
    bool show = state->show_left_out == LeftOutEntries::kShow;
    if (kind == Kind::kSpecial && !show) continue;  // reading one could block forever
    std::size_t length = std::strlen(d->d_name);
    // Some file systems (vfat or exfat with UTF-8 names, network mounts) can
    // hand out a longer name than the system accepts back; no call could
    // reach such an entry, and it would not fit its room in the batch.
    if (length >= kNameRoom) {
      if (!show) continue;
      Pending& entry = state->entries[state->count++];
      entry = Pending{};
      entry.kind = Kind::kSpecial;
      entry.left_out = LeftOut::kNameTooLong;
      entry.name_offset = static_cast<std::uint32_t>(state->long_names.size());
      state->long_names.emplace_back(d->d_name, length);
      continue;
    }
    Pending& entry = state->entries[state->count++];
    entry = Pending{};
    entry.name_offset = static_cast<std::uint32_t>(used);
    entry.kind = kind;
    entry.left_out = special;
    std::memcpy(state->names + used, d->d_name, length + 1);
    used += length + 1;
  }
  if (state->count == 0) return false;
  for (std::size_t i = 0; i < state->count; ++i) {
    Pending& entry = state->entries[i];
    Resolve(state->fd, state->names + entry.name_offset, &entry);
  }
  return true;
}

}  // namespace

bool DirectoryListing::Start(std::string_view directory, LeftOutEntries left_out,
                             std::string* err) {
  End();
  if (directory.size() > kMaxDirectoryText) {
    if (err)
      *err = "directory text longer than " + std::to_string(kMaxDirectoryText) + " characters";
    return false;
  }
  // The text is not NUL-terminated; a buffer of the longest accepted text
  // does without allocation.
  char path[kMaxDirectoryText + 1];
  if (!directory.empty()) std::memcpy(path, directory.data(), directory.size());
  path[directory.size()] = '\0';
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  auto* state = new ListingState(fd);
  state->show_left_out = left_out;
  handle_ = state;
  fd_ = fd;
  return true;
}

bool DirectoryListing::Next(DirectoryEntry* entry) {
  auto* state = static_cast<ListingState*>(handle_);
  if (!state) return false;
  for (;;) {
    while (state->next < state->count) {
      const Pending& p = state->entries[state->next++];
      bool named = p.left_out != LeftOut::kNone && state->show_left_out == LeftOutEntries::kShow;
      if (!p.reported && !named) continue;
      entry->name = p.left_out == LeftOut::kNameTooLong
                        ? std::string_view(state->long_names[p.name_offset])
                        : std::string_view(state->names + p.name_offset);
      entry->is_directory = p.is_directory;
      entry->last_write_utc = p.last_write_utc;
      entry->change_lag_ns = p.change_lag_ns;
      entry->size = p.size;
      entry->left_out = p.reported ? LeftOut::kNone : p.left_out;
      entry->reason = p.error != 0 ? std::string_view(std::strerror(p.error)) : std::string_view();
      return true;
    }
    if (!FillBatch(state)) return false;
  }
}

void DirectoryListing::End() {
  auto* state = static_cast<ListingState*>(handle_);
  if (!state) return;
  close(state->fd);
  delete state;
  handle_ = nullptr;
  fd_ = -1;
}

LeftOut LeftOutAt(const HeldDirectory& directory, const std::string& name, std::string* reason) {
  reason->clear();
  struct statx st = {};
  auto unexamined = [&] {
    if (errno == ENAMETOOLONG) return LeftOut::kNameTooLong;
    *reason = std::strerror(errno);
    return LeftOut::kUnexamined;
  };
  if (StatusOf(directory.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, &st) != 0) return unexamined();
  if (S_ISLNK(st.stx_mode)) {
    if (StatusOf(directory.fd(), name.c_str(), 0, &st) != 0) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return LeftOut::kDanglingLink;
      *reason = std::strerror(errno);
      return LeftOut::kUnexamined;
    }
    if (S_ISREG(st.stx_mode)) return LeftOut::kNone;
    if (S_ISDIR(st.stx_mode)) return LeftOut::kLinkToDirectory;
  }
  return LeftOutOfType(st.stx_mode);
}

}  // namespace platform
