/*
 * Intercepts file system calls that create, change or remove something and aborts the process when
 * one would reach outside a given root. A wrapper passes its path to Check, which makes it
 * absolute with Resolve and compares it with the root through IsInside; only then does the real
 * call run, so an escape is reported before it has any effect. SetSandboxRoot has to come before
 * GuardSandbox(true), since until then there is no root to measure against. While the guard is
 * off, the checked calls go straight through.
 */
#include "tests/fuzz/sandbox_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Kept in normalized form, because IsInside normalizes the path but takes the root as it is.
std::string g_root;
bool g_on = false;

/// `path` with "." and ".." taken lexically; `path` is absolute.
std::string Normalize(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // With <= the loop makes a last round when the path ends in a slash; the empty name it finds is
  // dropped. "/a/./b/../c/" collects a and b, drops b at "..", adds c and gives "/a/c".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (name == "..") {
      // At the top, ".." stays at the top, as it does in the file system.
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? "/" : out;
}

/// The absolute path that `path` names relative to `dirfd`.
std::string Resolve(int dirfd, const char* path) {
  // A null path becomes empty text, which resolves to the directory of dirfd itself.
  std::string text = path ? path : "";
  // An absolute path ignores dirfd, as the *at calls do.
  if (!text.empty() && text[0] == '/') return text;
  char base[PATH_MAX];
  ssize_t n = -1;
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base)) n = static_cast<ssize_t>(std::string(base).size());
  } else {
    // On Linux this link names the directory behind an open descriptor.
    std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    // readlink adds no terminating NUL; the string is built from the returned length n instead.
    n = readlink(link.c_str(), base, sizeof base - 1);
  }
  // A base that cannot be found is replaced by a made-up directory, so a plain relative name
  // counts as outside the root and the report shows why.
  if (n < 0) return "/(unresolved)/" + text;
  return std::string(base, static_cast<std::size_t>(n)) + "/" + text;
}

// Returns if the guard is off or the path is inside; otherwise prints the call, the path as given
// and the place it leads to, then aborts. The given path is escaped so that control bytes cannot
// garble the report: a newline appears as \x0a.
void Check(const char* call, int dirfd, const char* path) {
  if (!g_on) return;
  std::string resolved = Resolve(dirfd, path);
  if (IsInside(g_root, resolved)) return;
  std::fprintf(stderr, "\nSANDBOX ESCAPE: %s(\"", call);
  for (const char* p = path; p && *p; ++p) {
    // Where char is signed, a byte such as 0xe9 would be negative and print as ffffffe9 without
    // this cast.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f)
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\") reaches %s, outside %s\n", Normalize(resolved).c_str(), g_root.c_str());
  std::abort();
}

// O_RDONLY is 0 and has no bit to test, so plain reads are not checked. O_CREAT and O_TRUNC count
// on their own, since either can change the disk even with read-only access.
bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

/// As the C library decides whether open takes a third argument.
bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

void SetSandboxRoot(const std::string& recipient_root) { g_root = Normalize(recipient_root); }
void GuardSandbox(bool on) { g_on = on; }

// The slash added to the root keeps siblings out: for root "/x/r", "/x/r/a" is inside but
// "/x/rest" is not. "/x/r/../s" normalizes to "/x/s" and is outside as well. The root itself
// counts as inside.
bool IsInside(const std::string& root, const std::string& path) {
  std::string normal = Normalize(path);
  return normal == root || normal.compare(0, root.size() + 1, root + "/") == 0;
}

// The wrapped calls. Each checks, then hands on to the system's own.
extern "C" {
// These names follow the linker's --wrap option: with --wrap=open, a call to open lands in
// __wrap_open, and __real_open reaches the original. A function added here needs its own such
// option at link time.
int __real_open(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_creat(const char* path, mode_t mode);
int __real_mkdir(const char* path, mode_t mode);
int __real_mkdirat(int dirfd, const char* path, mode_t mode);
int __real_rename(const char* from, const char* to);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_link(const char* from, const char* to);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_symlink(const char* target, const char* path);
int __real_symlinkat(const char* target, int dirfd, const char* path);
int __real_unlink(const char* path);
int __real_unlinkat(int dirfd, const char* path, int flags);
int __real_rmdir(const char* path);
int __real_truncate(const char* path, off_t length);
int __real_chmod(const char* path, mode_t mode);
int __real_fchmodat(int dirfd, const char* path, mode_t mode, int flags);
int __real_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // Fetching a variable argument the caller did not pass is undefined, so the mode is read only
  // when the flags call for one. Otherwise 0 is handed on, and open ignores it.
  if (NeedsMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (Writes(flags)) Check("open", AT_FDCWD, path);
  return __real_open(path, flags, mode);
}
int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (NeedsMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Checked against dirfd and not the current directory, because that is where a relative path
  // starts.
  if (Writes(flags)) Check("openat", dirfd, path);
  return __real_openat(dirfd, path, flags, mode);
}
int __wrap_creat(const char* path, mode_t mode) {
  Check("creat", AT_FDCWD, path);
  return __real_creat(path, mode);
}
int __wrap_mkdir(const char* path, mode_t mode) {
  Check("mkdir", AT_FDCWD, path);
  return __real_mkdir(path, mode);
}
int __wrap_mkdirat(int dirfd, const char* path, mode_t mode) {
  Check("mkdirat", dirfd, path);
  return __real_mkdirat(dirfd, path, mode);
}
int __wrap_rename(const char* from, const char* to) {
  // Both ends are checked: a rename removes the old name as well as making the new one.
  Check("rename", AT_FDCWD, from);
  Check("rename", AT_FDCWD, to);
  return __real_rename(from, to);
}
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  // Each path is paired with its own directory descriptor; the two may differ.
  Check("renameat", from_dir, from);
  Check("renameat", to_dir, to);
  return __real_renameat(from_dir, from, to_dir, to);
}
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  Check("renameat2", from_dir, from);
  Check("renameat2", to_dir, to);
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}
int __wrap_link(const char* from, const char* to) {
  // Only the new name is checked, so a link may be made from a source outside the root.
  Check("link", AT_FDCWD, to);
  return __real_link(from, to);
}
int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  Check("linkat", to_dir, to);
  return __real_linkat(from_dir, from, to_dir, to, flags);
}
int __wrap_symlink(const char* target, const char* path) {
  // The target is merely text stored in the link; the entry being created is path.
  Check("symlink", AT_FDCWD, path);
  return __real_symlink(target, path);
}
int __wrap_symlinkat(const char* target, int dirfd, const char* path) {
  Check("symlinkat", dirfd, path);
  return __real_symlinkat(target, dirfd, path);
}
int __wrap_unlink(const char* path) {
  Check("unlink", AT_FDCWD, path);
  return __real_unlink(path);
}
int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  Check("unlinkat", dirfd, path);
  return __real_unlinkat(dirfd, path, flags);
}
int __wrap_rmdir(const char* path) {
  Check("rmdir", AT_FDCWD, path);
  return __real_rmdir(path);
}
int __wrap_truncate(const char* path, off_t length) {
  Check("truncate", AT_FDCWD, path);
  return __real_truncate(path, length);
}
int __wrap_chmod(const char* path, mode_t mode) {
  Check("chmod", AT_FDCWD, path);
  return __real_chmod(path, mode);
}
int __wrap_fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  Check("fchmodat", dirfd, path);
  return __real_fchmodat(dirfd, path, mode, flags);
}
int __wrap_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  // A null path changes the times of dirfd itself, opened (and checked) before.
  if (path) Check("utimensat", dirfd, path);
  // Passes a null path on unchanged, since it has a meaning of its own for this call.
  return __real_utimensat(dirfd, path, times, flags);
}

// The sandbox's copies need no durability; flushing each one to the disk
// would slow the fuzzer down a hundredfold.
int __wrap_fsync(int) { return 0; }
// Returning 0 reports a successful flush, so callers carry on as they would after a real one.
int __wrap_fdatasync(int) { return 0; }
int __wrap_syncfs(int) { return 0; }
}
