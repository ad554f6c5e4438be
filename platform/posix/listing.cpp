#include "platform/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// A listing reads its directory a batch of entries at a time into a buffer
// of its own, so names and types come without an allocation per entry; the
// entries still come out one by one, in the order the directory gives them.
constexpr std::size_t kBatchEntries = 128;
constexpr std::size_t kNameRoom = 256;  // a name of at most 255 bytes and its NUL

enum class Kind : unsigned char {
  kDirectory,  // known from the entry type, no stat needed
  kFollow,     // a file or a link: stat what it names
  kUnknown,    // the file system gave no type: look at the entry itself first
};

struct Pending {
  std::uint32_t name_offset = 0;
  Kind kind = Kind::kFollow;
  bool reported = false;  // set once the entry is known to be listed
  bool is_directory = false;
  std::int64_t last_write_utc = 0;
  std::uint64_t size = 0;
};

struct ListingState {
  DIR* dir = nullptr;
  int fd = -1;
  bool at_end = false;
  std::size_t count = 0;  // entries in the batch
  std::size_t next = 0;   // the next one to hand out
  Pending entries[kBatchEntries];
  char names[kBatchEntries * kNameRoom];
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Works out what the listing reports of one entry. A link to a directory is
// left out: following one could loop forever or leave the tree. Dangling
// links, FIFOs, sockets and devices are left out too.
void Resolve(int dir_fd, const char* name, Pending* entry) {
  struct stat st = {};
  switch (entry->kind) {
    case Kind::kDirectory:
      // Time and size of a directory are not used by anyone; they stay 0.
      entry->is_directory = true;
      entry->reported = true;
      return;
    case Kind::kUnknown:
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        entry->is_directory = true;
        entry->last_write_utc = st.st_mtim.tv_sec;
        entry->reported = true;
        return;
      }
      if (S_ISLNK(st.st_mode) && fstatat(dir_fd, name, &st, 0) != 0) return;
      break;
    case Kind::kFollow:
      if (fstatat(dir_fd, name, &st, 0) != 0) return;
      break;
  }
  if (!S_ISREG(st.st_mode)) return;
  entry->last_write_utc = st.st_mtim.tv_sec;
  entry->size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  entry->reported = true;
}

// Reads the next batch of entries and resolves them; false when the
// directory has no more.
bool FillBatch(ListingState* state) {
  state->count = 0;
  state->next = 0;
  std::size_t used = 0;
  while (!state->at_end && state->count < kBatchEntries) {
    const dirent* d = readdir(state->dir);
    if (!d) {
      state->at_end = true;  // the end, or a listing error: both end the listing
      break;
    }
    if (IsDotOrDotDot(d->d_name)) continue;
    Kind kind;
    switch (d->d_type) {
      case DT_DIR:
        kind = Kind::kDirectory;
        break;
      case DT_REG:
      case DT_LNK:
        kind = Kind::kFollow;
        break;
      case DT_UNKNOWN:
        kind = Kind::kUnknown;
        break;
      default:
        continue;  // FIFOs, sockets and devices: reading one could block forever
    }
    std::size_t length = std::strlen(d->d_name);
    // Some file systems (vfat or exfat with UTF-8 names, network mounts) can
    // hand out a longer name than the system accepts back; no call could
    // reach such an entry, and it would not fit its room in the batch.
    if (length >= kNameRoom) continue;
    Pending& entry = state->entries[state->count++];
    entry = Pending{};
    entry.name_offset = static_cast<std::uint32_t>(used);
    entry.kind = kind;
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

bool DirectoryListing::Start(std::string_view directory) {
  End();
  if (directory.size() > kMaxDirectoryText) return false;
  // The text is not NUL-terminated; a buffer of the longest accepted text
  // does without allocation.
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
  auto* state = new ListingState;
  state->dir = dir;
  state->fd = fd;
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
      if (!p.reported) continue;
      entry->name = std::string_view(state->names + p.name_offset);
      entry->is_directory = p.is_directory;
      entry->last_write_utc = p.last_write_utc;
      entry->size = p.size;
      return true;
    }
    if (!FillBatch(state)) return false;
  }
}

void DirectoryListing::End() {
  auto* state = static_cast<ListingState*>(handle_);
  if (!state) return;
  closedir(state->dir);  // closes fd_ as well
  delete state;
  handle_ = nullptr;
  fd_ = -1;
}

}  // namespace platform
