// Held directories: every step taken by openat and its kin from a held
// descriptor, never through a link.
#include "platform/held_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix/directory_reader.h"
#include "platform/posix/regular_file.h"

namespace platform {
namespace {

/// A directory is held for the *at calls only: enough to reach names in it,
/// also where it may not be listed.
constexpr int kHeldFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

/// The directory itself, opened so that fchmod, futimens, fsync and a
/// listing work on it (an O_PATH descriptor allows none of them).
int Reopen(int held, int flags) { return openat(held, ".", flags | O_DIRECTORY | O_CLOEXEC); }

// The kernel resolves this name straight to the open file behind the descriptor, so it keeps
// working after a rename. It is good only while fd stays open, and only where /proc is mounted.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// There is no O_NOFOLLOW here, so links in the given path are followed, one at its end included;
// the guard against links begins with the names below the root. On failure root is left as it was.
bool HeldDirectory::OpenRoot(const std::string& path, HeldDirectory* root, std::string* err) {
  Descriptor fd(open(path.c_str(), kHeldFlags));
  if (!fd.valid()) {
    SetError(err, LastCallFailure("open", path));
    return false;
  }
  root->fd_ = std::move(fd);
  root->shown_ = path;
  return true;
}

std::string HeldDirectory::Shown(std::string_view name) const {
  // A directory shown as nothing is the root.
  return JoinPath(shown_.empty() ? std::string_view(&kPathSeparator, 1) : shown_, name);
}

// Takes exactly one level. O_NOFOLLOW guards only the last name of a path, so with "a/b" a link at
// "a" would be followed; names with a separator are therefore refused before any call, as are "",
// "." and "..".
bool HeldDirectory::OpenChild(std::string_view name, HeldDirectory* child, std::string* err) const {
  std::string shown = Shown(name);
  if (name.empty() || IsDotOrDotDot(name) || name.find(kPathSeparator) != std::string_view::npos) {
    SetError(err, shown + ": leads out of " + shown_);
    return false;
  }
  std::string text(name);
  Descriptor fd(openat(fd_.get(), text.c_str(), kHeldFlags | O_NOFOLLOW));
  if (!fd.valid()) {
    // Building the message may change errno, so it is saved first and put back after. OpenBelow
    // depends on this when it decides whether to create the level.
    int error = errno;
    // With O_DIRECTORY and O_NOFOLLOW together a link may be reported as ENOTDIR just as a plain
    // file is, so one text covers both.
    if (error == ENOTDIR || error == ELOOP)
      SetError(err, shown + ": a link or a file where a directory should be");
    else
      SetError(err, CallFailure("open", shown, error));
    errno = error;  // the caller may tell a missing level from a refused one
    return false;
  }
  child->fd_ = std::move(fd);
  child->shown_ = std::move(shown);
  return true;
}

// Walks down one level at a time, each opened from the one before, and sets below only once the
// last is reached. An empty path, or one of "." alone, gives this directory again. With create,
// "a/b" makes "a" and then "b" where missing; levels already made stay when a later one fails.
bool HeldDirectory::OpenBelow(std::string_view relative, bool create, HeldDirectory* below,
                              std::string* err) const {
  HeldDirectory at;
  // The walk starts from a duplicate because each step replaces the descriptor in at, while this
  // object has to keep its own.
  at.fd_ = Descriptor(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  at.shown_ = shown_;
  if (!at.fd_.valid()) {
    SetError(err, LastCallFailure("dup", shown_));
    return false;
  }
  std::string_view name;
  for (PathNames names(relative); names.Next(&name);) {
    if (name.empty() || name == ".") continue;
    // Refused even where it would stay inside: "a/../b" fails although it comes back to "b".
    if (name == "..") {
      SetError(err, at.Shown(name) + ": leads out of " + shown_);
      return false;
    }
    HeldDirectory next;
    std::string open_err;
    if (!at.OpenChild(name, &next, &open_err)) {
      std::string text(name);
      bool missing = errno == ENOENT;
      if (!create || !missing) {
        SetError(err, open_err);
        return false;
      }
      // EEXIST is no failure, since another process may have made the level after the first open
      // missed it. The mode is 0777 less the umask.
      if (mkdirat(at.fd(), text.c_str(), 0777) != 0 && errno != EEXIST) {
        SetError(err, LastCallFailure("mkdir", at.Shown(name)));
        return false;
      }
      // Opening again, not trusting the mkdir, is what refuses a link or a file that took the name
      // in the meantime.
      if (!at.OpenChild(name, &next, err)) return false;
    }
    at = std::move(next);
  }
  *below = std::move(at);
  return true;
}

// The kind comes from the directory entry itself, without a stat for each name; a type other than
// file, directory or link, DT_UNKNOWN included, is listed as kOther. When the listing fails
// midway, entries holds what was read up to then.
bool HeldDirectory::List(std::vector<HeldEntry>* entries, std::string* err) const {
  entries->clear();
  // A fresh open has a read position of its own, so each listing starts at the first entry; a
  // duplicated descriptor would share its position with the original.
  Descriptor fd(Reopen(fd_.get(), O_RDONLY));
  if (!fd.valid()) {
    SetError(err, LastCallFailure("open", shown_));
    return false;
  }
  DirectoryReader reader(fd.get());
  while (const struct dirent64* d = reader.Next()) {
    std::string_view name = d->d_name;
    if (IsDotOrDotDot(name)) continue;
    EntryKind kind = EntryKind::kOther;
    switch (d->d_type) {
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_DIR:
        kind = EntryKind::kDirectory;
        break;
      case DT_LNK:
        kind = EntryKind::kLink;
        break;
      default:
        break;
    }
    entries->push_back({std::string(name), kind});
  }
  // Next gives nullptr both at the end and on failure, so a listing cut short is told from a
  // complete one only here.
  if (reader.error() != 0) {
    SetError(err, CallFailure("readdir", shown_, reader.error()));
    return false;
  }
  return true;
}

// A missing name is a success with a default EntryStatus; false is kept for names that could not
// be looked at. A link is described itself, not its target.
bool HeldDirectory::Status(std::string_view name, EntryStatus* status, std::string* err) const {
  std::string text(name);
  // An empty name would be the directory itself.
  if (text.empty() || !StatusAt(fd_.get(), text.c_str(), AT_SYMLINK_NOFOLLOW, status)) {
    // StatusAt was not called for an empty name, so errno is set by hand to take the same way as a
    // missing entry.
    if (text.empty()) errno = ENOENT;
    if (errno == ENOENT) {
      *status = EntryStatus{};
      return true;
    }
    SetError(err, LastCallFailure("stat", Shown(name)));
    return false;
  }
  return true;
}

// Asks about the held descriptor itself, so the answer holds even if the directory was renamed
// since.
bool HeldDirectory::Status(EntryStatus* status, std::string* err) const {
  if (StatusAt(fd_.get(), "", 0, status)) return true;
  SetError(err, LastCallFailure("fstat", shown_));
  return false;
}

bool HeldDirectory::OpenFile(std::string_view name, Descriptor* file, EntryStatus* status,
                             std::string* err) const {
  std::string shown = Shown(name);
  std::string text(name);
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  Descriptor fd(
      openat(fd_.get(), text.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ELOOP)
      SetError(err, shown + ": a link where a file should be");
    else
      SetError(err, LastCallFailure("open", shown));
    return false;
  }
  // The check is made on the open descriptor, so the file judged is the one handed out, whatever
  // happens to the name. The caller's file is set only once it has passed.
  if (!StatusOfRegularFile(fd.get(), shown, status, err)) return false;
  *file = std::move(fd);
  return true;
}

// Tries the strict open first and follows a link only when the name proves to be one; otherwise
// the first error is reported. A link of user 1000 to a file of user 1000 is accepted; one of user
// 1000 to a file of user 0 is refused, unless this process runs as user 1000.
bool HeldDirectory::OpenListedFile(std::string_view name, Descriptor* file, EntryStatus* status,
                                   std::string* err) const {
  std::string open_err;
  if (OpenFile(name, file, status, &open_err)) return true;
  EntryStatus link;
  if (!Status(name, &link, nullptr) || link.kind != EntryKind::kLink) {
    SetError(err, open_err);
    return false;
  }
  std::string shown = Shown(name);
  std::string text(name);
  // Without O_NOFOLLOW the link is followed wherever it leads, also out of this directory; the
  // owners are compared after the open, on the file actually reached.
  Descriptor fd(openat(fd_.get(), text.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    SetError(err, LastCallFailure("open", shown));
    return false;
  }
  EntryStatus opened;
  if (!StatusOfRegularFile(fd.get(), shown, &opened, err)) return false;
  // The link was looked at before the open: a link swapped in between is
  // another one of the same maker, who cannot make one of anybody else's.
  if (link.owner != geteuid() && link.owner != opened.owner) {
    SetError(err, shown + ": a link to a file of another owner");
    return false;
  }
  *status = opened;
  *file = std::move(fd);
  return true;
}

// The umask still takes bits from mode. Unlike in OpenBelow, a name that already exists is a
// failure.
bool HeldDirectory::MakeDirectory(std::string_view name, std::uint32_t mode,
                                  std::string* err) const {
  std::string text(name);
  if (mkdirat(fd_.get(), text.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  SetError(err, LastCallFailure("mkdir", Shown(name)));
  return false;
}

// A link is removed itself and its target stays; a directory is refused.
bool HeldDirectory::RemoveFile(std::string_view name, std::string* err) const {
  std::string text(name);
  if (unlinkat(fd_.get(), text.c_str(), 0) == 0) return true;
  SetError(err, LastCallFailure("unlink", Shown(name)));
  return false;
}

// Removes an empty directory only; one with entries fails and is left whole.
bool HeldDirectory::RemoveDirectory(std::string_view name, std::string* err) const {
  std::string text(name);
  if (unlinkat(fd_.get(), text.c_str(), AT_REMOVEDIR) == 0) return true;
  SetError(err, LastCallFailure("rmdir", Shown(name)));
  return false;
}

// An existing file at the new name is replaced in one step, so others see either the old file or
// the new one. The error names the target.
bool HeldDirectory::Rename(std::string_view from, std::string_view to, std::string* err) const {
  std::string old_name(from);
  std::string new_name(to);
  if (renameat(fd_.get(), old_name.c_str(), fd_.get(), new_name.c_str()) == 0) return true;
  SetError(err, LastCallFailure("rename", Shown(to)));
  return false;
}

// Unlike Rename, this does not replace what is at the new name: it fails with EEXIST.
bool HeldDirectory::MoveTo(std::string_view from, const HeldDirectory& to_directory,
                           std::string_view to, std::string* err) const {
  std::string old_name(from);
  std::string new_name(to);
  int result = renameat2(fd_.get(), old_name.c_str(), to_directory.fd_.get(), new_name.c_str(),
                         RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: the test and the rename are two steps,
    // but in a directory that only this run writes.
    struct stat st;
    if (fstatat(to_directory.fd_.get(), new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // The result is still -1 here, so the failure below reads as it would from a file system
      // that knows the flag.
      errno = EEXIST;
    } else {
      result = renameat(fd_.get(), old_name.c_str(), to_directory.fd_.get(), new_name.c_str());
    }
  }
  if (result == 0) return true;
  SetError(err, LastCallFailure("rename", Shown(from)));
  return false;
}

bool HeldDirectory::SetFileMode(std::string_view name, std::uint32_t permissions,
                                std::string* err) const {
  std::string shown = Shown(name);
  // fchmod refuses an O_PATH descriptor; its name in /proc reaches the very
  // file opened, whatever is at `name` by then.
  Descriptor file(openat(fd_.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    SetError(err, LastCallFailure("open", shown));
    return false;
  }
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    SetError(err, LastCallFailure("fstat", shown));
    return false;
  }
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so links have to be turned away
  // here.
  if (!S_ISREG(st.st_mode)) {
    SetError(err, CallFailure("chmod", shown, S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
    return false;
  }
  if (chmod(ProcPath(file.get()).c_str(), static_cast<mode_t>(permissions)) == 0) return true;
  SetError(err, LastCallFailure("chmod", shown));
  return false;
}

// Reopening needs read permission, which a directory of mode 0300 does not give its owner;
// changing the mode needs only ownership, hence the second way. When the reopen fails otherwise,
// its errno is the one reported.
bool HeldDirectory::SetMode(std::uint32_t permissions, std::string* err) const {
  Descriptor fd(Reopen(fd_.get(), O_RDONLY));
  int result = -1;
  if (fd.valid()) {
    result = fchmod(fd.get(), static_cast<mode_t>(permissions));
  } else if (errno == EACCES) {
    // Not readable by us: the descriptor's own name in /proc still reaches
    // the very directory held, whatever happened to its path since.
    result = chmod(ProcPath(fd_.get()).c_str(), static_cast<mode_t>(permissions));
  }
  if (result == 0) return true;
  SetError(err, LastCallFailure("chmod", shown_));
  return false;
}

bool HeldDirectory::SetTimes(const FileTime& access, const FileTime& modification,
                             std::string* err) const {
  // The order is fixed by the call: access first, modification second.
  struct timespec times[2] = {{access.seconds, access.nanoseconds},
                              {modification.seconds, modification.nanoseconds}};
  Descriptor fd(Reopen(fd_.get(), O_RDONLY));
  int result = -1;
  if (fd.valid())
    result = futimens(fd.get(), times);
  else if (errno == EACCES)
    result = utimensat(AT_FDCWD, ProcPath(fd_.get()).c_str(), times, 0);
  if (result == 0) return true;
  SetError(err, LastCallFailure("utimens", shown_));
  return false;
}

// Makes the directory's entries durable, such as names created, renamed or removed in it, so it
// belongs after those changes. The contents of the files need a sync of their own.
bool HeldDirectory::Sync(std::string* err) const {
  Descriptor fd(Reopen(fd_.get(), O_RDONLY));
  if (fd.valid() && fsync(fd.get()) == 0) return true;
  SetError(err, LastCallFailure("fsync", shown_));
  return false;
}

// Flushes the whole file system that holds this directory, files' contents included, so one call
// can stand for many single syncs.
bool HeldDirectory::SyncFileSystem(std::string* err) const {
  Descriptor fd(Reopen(fd_.get(), O_RDONLY));
  if (fd.valid() && syncfs(fd.get()) == 0) return true;
  SetError(err, LastCallFailure("syncfs", shown_));
  return false;
}

// Works on the open file, so a rename meanwhile does not matter; shown serves the error text only.
// The descriptor must not be an O_PATH one.
bool SetFileMode(const Descriptor& file, std::uint32_t permissions, const std::string& shown,
                 std::string* err) {
  if (fchmod(file.get(), static_cast<mode_t>(permissions)) == 0) return true;
  SetError(err, LastCallFailure("fchmod", shown));
  return false;
}

// Belongs after the last write to the file, since a later write would set the modification time
// anew.
bool SetFileTimes(const Descriptor& file, const FileTime& access, const FileTime& modification,
                  const std::string& shown, std::string* err) {
  struct timespec times[2] = {{access.seconds, access.nanoseconds},
                              {modification.seconds, modification.nanoseconds}};
  if (futimens(file.get(), times) == 0) return true;
  SetError(err, LastCallFailure("futimens", shown));
  return false;
}

}  // namespace platform
