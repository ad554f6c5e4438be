// Making and checking a directory private to this user.
#include "platform/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string UserIdText() { return std::to_string(static_cast<unsigned long>(geteuid())); }

bool MakePrivateDirectory(const std::string& path, std::string* err) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (err) *err = "mkdir(" + path + "): " + std::strerror(errno);
    return false;
  }
  // Made now or before, by us or by someone else: only what is there counts.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (err) *err = "lstat(" + path + "): " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (err) *err = path + ": not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    if (err) *err = path + ": owned by user " + std::to_string(st.st_uid);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    if (err) *err = path + ": open to other users";
    return false;
  }
  return true;
}

std::string MakeFreshPrivateDirectory(const std::string& prefix, std::string* err) {
  std::string pattern = prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) return pattern;
  if (err) *err = "mkdtemp(" + pattern + "): " + std::strerror(errno);
  return {};
}

}  // namespace platform
