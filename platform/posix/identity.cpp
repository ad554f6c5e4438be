// How two directories relate, told by their device and inode.
#include "platform/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

bool IdentityOf(const std::string& path, Identity* identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *identity = {st.st_dev, st.st_ino};
  return true;
}

// True when a proper ancestor of `path` is the directory `outer`. The path is
// resolved first, so its names are real directories and ".." cannot lead
// out of a link's target.
bool LiesBelow(const std::string& path, const Identity& outer) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  std::string ancestor = real.get();
  while (ancestor.size() > 1) {
    std::size_t slash = ancestor.find_last_of('/');
    ancestor.resize(slash == 0 ? 1 : slash);
    Identity identity;
    if (IdentityOf(ancestor, &identity) && identity == outer) return true;
  }
  return false;
}

}  // namespace

DirectoryRelation RelateDirectories(const std::string& first, const std::string& second) {
  Identity a;
  Identity b;
  if (!IdentityOf(first, &a) || !IdentityOf(second, &b)) return DirectoryRelation::kUnrelated;
  if (a == b) return DirectoryRelation::kSame;
  if (LiesBelow(first, b)) return DirectoryRelation::kFirstInside;
  if (LiesBelow(second, a)) return DirectoryRelation::kSecondInside;
  return DirectoryRelation::kUnrelated;
}

}  // namespace platform
