// deltree /Y "DIR/." : removes everything inside DIR and keeps DIR itself.
//
// Works through directory descriptors and never follows a symbolic link: a
// link is removed, not what it points to, so the deletion cannot leave DIR.
// Exit status 0 when DIR is empty afterwards, 1 when anything remains, 2 for
// a command line other than the one above.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/deltree_run.h"
#include "tools/directory_names.h"

namespace tools {
namespace {

constexpr std::string_view kUsage = "usage: deltree /Y \"DIRECTORY/.\"\n";
constexpr std::string_view kHere = "/.";

int failures = 0;
TreeWatch* watch = nullptr;

void Report(const std::string& path, const char* what) {
  std::fprintf(stderr, "deltree: %s: %s: %s\n", what, path.c_str(), std::strerror(errno));
  ++failures;
}

// Opens the subdirectory `name` of `parent` without following a link; gives
// the owner access first when that is what stands in the way.
int OpenSubdirectory(int parent, const char* name, const std::string& path) {
  int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name, flags);
  if (fd >= 0 || errno != EACCES) return fd;
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
  // A link swapped in since the look above must not pass the change on.
  watch->Reached(Step::kSetMode, path);
  if (fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return openat(parent, name, flags);
}

void EmptyDirectory(int fd, const std::string& path);

void RemoveEntry(int parent, const char* name, const std::string& path) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Report(path, "stat");
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) Report(path, "remove");
    return;
  }
  watch->Reached(Step::kList, path);
  int fd = OpenSubdirectory(parent, name, path);
  if (fd < 0) {
    Report(path, "open");
    return;
  }
  EmptyDirectory(fd, path);
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) Report(path, "remove");
}

// Removes everything inside the open directory `fd`; takes the descriptor.
void EmptyDirectory(int fd, const std::string& path) {
  // Removing an entry needs write access to the directory that holds it.
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    watch->Reached(Step::kSetMode, path);
    fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  }
  DIR* listing = fdopendir(fd);
  if (!listing) {
    Report(path, "list");
    close(fd);
    return;
  }
  // The names are read before anything is removed: removing while reading
  // may make some file systems skip entries.
  std::vector<std::string> names;
  if (!ReadNames(listing, &names)) Report(path, "list");
  for (const std::string& name : names) {
    watch->Reached(Step::kRemove, path);
    RemoveEntry(dirfd(listing), name.c_str(), path + "/" + name);
  }
  closedir(listing);
}

bool IsEmpty(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (!listing) return false;
  std::vector<std::string> names;
  bool read = ReadNames(listing, &names);
  closedir(listing);
  return read && names.empty();
}

}  // namespace

int RunDeltree(int argc, char** argv, TreeWatch& tree_watch) {
  watch = &tree_watch;
  failures = 0;
  std::string_view target = argc == 3 ? argv[2] : "";
  if (argc != 3 || std::string_view(argv[1]) != "/Y" || target.size() < kHere.size() ||
      target.substr(target.size() - kHere.size()) != kHere) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  // "DIR/." names DIR itself; "/." alone is the root.
  std::string directory(target.substr(0, target.size() - kHere.size() + 1));
  if (directory.size() > 1) directory.pop_back();

  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Report(directory, "open");
    return 1;
  }
  struct stat before;
  bool known = fstat(fd, &before) == 0;
  int own = dup(fd);
  EmptyDirectory(fd, directory);
  // The directory itself stays as it was, its permissions included; through
  // its descriptor, since its name may lead elsewhere by now.
  if (known && own >= 0) fchmod(own, before.st_mode & 07777);
  if (own >= 0) close(own);
  if (failures > 0 || !IsEmpty(directory)) return 1;
  return 0;
}

}  // namespace tools
