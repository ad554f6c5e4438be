/*
 * Gives a test a directory with a unique name that goes away with its ScopedTempDir, plus small
 * helpers to write, read, date and look for files. The destructor first gives the owner's rights
 * back and then removes the tree, passing over errors through an error code. WriteFile makes
 * missing parent directories, and ReadFile returns empty text for a file it cannot open.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  // Not temp_directory_path, and the TMPDIR of the first test: tests point
  // TEMP and TMPDIR at directories of their own, gone once they end.
  static const std::string base = [] {
    const char* value = std::getenv("TMPDIR");
    return std::string(value && *value ? value : "/tmp");
  }();
  std::string pattern = base + "/velmar-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so `pattern` holds the real path only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Tests take permissions away; give them back so everything can go.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The rights are added before the increment tries to enter the directory, so one left with
    // mode 000 can still be walked.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ScopedTempDir::Join(const std::string& relative) const {
  return path_ + "/" + relative;
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetMtime(const std::string& path, std::int64_t utc) {
  struct timespec times[2];
  times[0].tv_sec = utc;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // Dates a symbolic link itself, not its target.
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
