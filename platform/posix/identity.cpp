// How two directories relate, told by their device and inode.
#include "platform/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

/// The kernel's identity for this boot: two systems never share it, and
/// every container on one kernel does, as it shares its device numbers.
std::string BootIdentity() {
  std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re");
  if (!file) return {};
  char text[64] = {};
  std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string identity(text, got);
  while (!identity.empty() && (identity.back() == '\n' || identity.back() == ' '))
    identity.pop_back();
  return identity;
}

}  // namespace

DirectoryPlace PlaceOfDirectory(const std::string& path) {
  DirectoryPlace place;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return place;
  std::string directory = real.get();
  for (;;) {
    Identity identity;
    if (!IdentityOf(directory, &identity)) return {};
    place.chain.emplace_back(static_cast<std::uint64_t>(identity.device),
                             static_cast<std::uint64_t>(identity.inode));
    if (directory.size() <= 1) break;
    std::size_t slash = directory.find_last_of('/');
    directory.resize(slash == 0 ? 1 : slash);
  }
  place.system = BootIdentity();
  return place;
}

DirectoryRelation RelatePlaces(const DirectoryPlace& first, const DirectoryPlace& second) {
  if (first.system.empty() || first.system != second.system || first.chain.empty() ||
      second.chain.empty())
    return DirectoryRelation::kUnrelated;
  if (first.chain.front() == second.chain.front()) return DirectoryRelation::kSame;
  auto above = [](const DirectoryPlace& place, const auto& directory) {
    return std::find(place.chain.begin() + 1, place.chain.end(), directory) != place.chain.end();
  };
  if (above(first, second.chain.front())) return DirectoryRelation::kFirstInside;
  if (above(second, first.chain.front())) return DirectoryRelation::kSecondInside;
  return DirectoryRelation::kUnrelated;
}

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
