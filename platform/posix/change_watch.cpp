// A tree watched through inotify, and whether a directory is a mount point.
#include "platform/change_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix/directory_reader.h"
#include "platform/stop_signals.h"

namespace platform {

namespace {

// Reading a file opens nothing here: only what changes the tree counts, so
// the runs' own reading of the sender never wakes the watch.
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF;
constexpr std::uint32_t kWatchFlags = kChangeMask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Room for many events a read; aligned for the records in it.
constexpr std::size_t kEventBuffer = std::size_t{64} << 10;

// A run never enters a directory whose name begins with a dot; what changes
// there (the run log in ~/.local/state of a watched home) must not start one.
bool IsWatchedName(const char* name) { return name[0] != '.'; }

bool IsSubdirectoryEntry(int dir_fd, const struct dirent64* entry) {
  if (!IsWatchedName(entry->d_name)) return false;
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st;
  return fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadLimit(const char* file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char text[32] = {};
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  std::string value(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value.empty() ? "?" : value;
}

// The limit that holds for this process: its user namespace's, which is
// the system's outside any.
std::string WatchLimit() {
  std::string limit = ReadLimit("/proc/sys/user/max_inotify_watches");
  return limit != "?" ? limit : ReadLimit("/proc/sys/fs/inotify/max_user_watches");
}

}  // namespace

bool ChangeWatch::Start(const std::string& root, WatchDepth depth, std::string* err) {
  root_ = root;
  depth_ = depth;
  fd_ = Descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) {
    std::string why = LastCallFailure("inotify_init1", "");
    MarkGap(WatchGap::kUnavailable, why);
    SetError(err, why);
    return false;
  }
  if (!AddOne(root_, &root_wd_)) {
    std::string why = LastCallFailure("inotify_add_watch", root_);
    if (gap_ == WatchGap::kNone) MarkGap(WatchGap::kUnavailable, why);
    SetError(err, why);
    return false;
  }
  if (char* real = realpath(root_.c_str(), nullptr)) {
    real_root_ = real;
    free(real);
  }
  if (depth_ == WatchDepth::kTree) AddTree(root_);
  return true;
}

void ChangeWatch::Ignore(const std::string& path) {
  // The directory's links resolved, as no link below the root is followed.
  std::string directory(ParentPath(path));
  char* real = realpath(directory.empty() ? "." : directory.c_str(), nullptr);
  if (!real) return;
  ignored_.insert(JoinPath(real, LastName(path)));
  free(real);
}

std::string ChangeWatch::RealPath(const std::string& path) const {
  if (path == root_) return real_root_;
  return JoinPath(real_root_, PathBelow(path, root_));
}

bool ChangeWatch::AddOne(const std::string& directory, int* wd) {
  int added = inotify_add_watch(fd_.get(), directory.c_str(), kWatchFlags);
  if (added < 0) {
    // Any other failure (gone again, unreadable) leaves a directory a run
    // could not read either.
    if (errno == ENOSPC) {
      MarkGap(WatchGap::kWatchLimit, LastCallFailure("inotify_add_watch", directory) +
                                         " (fs.inotify.max_user_watches = " + WatchLimit() + ")");
    }
    return false;
  }
  paths_[added] = directory;
  if (wd) *wd = added;
  return true;
}

void ChangeWatch::AddTree(const std::string& directory) {
  // A stack, not recursion: a deep tree must not exhaust ours.
  std::vector<std::string> pending{directory};
  bool first = true;
  while (!pending.empty()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    // Watched before it is listed, so nothing made meanwhile goes unseen.
    if (!first && !AddOne(path, nullptr)) {
      if (gap_ == WatchGap::kWatchLimit) return;
      continue;
    }
    first = false;
    int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) continue;
    DirectoryReader reader(dir_fd);
    while (const struct dirent64* entry = reader.Next()) {
      if (IsSubdirectoryEntry(dir_fd, entry)) pending.push_back(JoinPath(path, entry->d_name));
    }
    close(dir_fd);
  }
}

void ChangeWatch::ForgetTree(const std::string& directory) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (it->first != root_wd_ &&
        (it->second == directory || !PathBelow(it->second, directory).empty())) {
      inotify_rm_watch(fd_.get(), it->first);
      it = paths_.erase(it);
      continue;
    }
    ++it;
  }
}

void ChangeWatch::MarkGap(WatchGap gap, std::string detail) {
  if (gap_ != WatchGap::kNone) return;
  gap_ = gap;
  gap_detail_ = std::move(detail);
}

ChangeWait ChangeWatch::ReadChanges() {
  alignas(struct inotify_event) static thread_local char buffer[kEventBuffer];
  bool changed = false;
  for (;;) {
    ssize_t got = read(fd_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        MarkGap(WatchGap::kOverflow, "inotify: IN_Q_OVERFLOW (fs.inotify.max_queued_events = " +
                                         ReadLimit("/proc/sys/fs/inotify/max_queued_events") + ")");
        // Directories made while events were lost are found again.
        if (depth_ == WatchDepth::kTree) AddTree(root_);
        changed = true;
        continue;
      }
      if (event->wd == root_wd_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
        return ChangeWait::kRootGone;
      auto found = paths_.find(event->wd);
      if (event->mask & IN_IGNORED) {
        if (found != paths_.end()) paths_.erase(found);
        continue;
      }
      if ((event->mask & IN_ISDIR) && event->len > 0 && !IsWatchedName(event->name)) continue;
      if (!ignored_.empty() && found != paths_.end() && event->len > 0 &&
          ignored_.count(JoinPath(RealPath(found->second), event->name)))
        continue;
      changed = true;
      if (found == paths_.end() || depth_ != WatchDepth::kTree || !(event->mask & IN_ISDIR) ||
          event->len == 0)
        continue;
      std::string path = JoinPath(found->second, event->name);
      if (event->mask & IN_MOVED_FROM) ForgetTree(path);
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        // The tree that came may already hold directories of its own.
        if (AddOne(path, nullptr)) AddTree(path);
      }
    }
  }
  return changed ? ChangeWait::kChanged : ChangeWait::kTimedOut;
}

ChangeWait ChangeWatch::Wait(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd watched[2] = {{StopDescriptor(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
    int wait = timeout_ms;
    if (timeout_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int ready = poll(watched, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (StopSignal() != 0) return ChangeWait::kStopped;
    if (ready <= 0) return ChangeWait::kTimedOut;
    if (!(watched[1].revents & POLLIN)) continue;
    ChangeWait seen = ReadChanges();
    if (seen != ChangeWait::kTimedOut) return seen;
    if (timeout_ms >= 0 && Clock::now() >= deadline) return ChangeWait::kTimedOut;
  }
}

DirectoryMount MountOf(const std::string& directory) {
  struct stat here;
  if (stat(directory.c_str(), &here) != 0 || !S_ISDIR(here.st_mode))
    return DirectoryMount::kMissing;
  struct stat parent;
  std::string above = JoinPath(directory, "..");
  if (stat(above.c_str(), &parent) != 0) return DirectoryMount::kOnParent;
  // The root of the whole system is its own parent.
  if (here.st_dev != parent.st_dev || here.st_ino == parent.st_ino)
    return DirectoryMount::kOwnFileSystem;
  return DirectoryMount::kOnParent;
}

}  // namespace platform
