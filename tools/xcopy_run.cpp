// xcopy /V /E /H /R /-Y "SOURCE/*.*" "TARGET/*.*"  (also started as xcopy32)
//
// Copies SOURCE's whole tree into TARGET: empty directories too (/E), names
// beginning with a dot too (/H), over read-only targets (/R), each file
// replaced atomically with its last-write time and permission bits, then read
// back against its source (/V). /-Y asks before an existing file is
// overwritten; with no terminal to ask, the answer is No and the file stays.
// Links to directories are not followed, a link to a file copies what it
// points to; FIFOs, sockets and devices are skipped.
//
// Exit status 0 when everything was copied, 4 for a wrong command line or a
// copy that cannot start, 5 when any file or directory failed.

#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copier.h"
#include "platform/files.h"
#include "tools/directory_names.h"
#include "tools/overwrite_question.h"
#include "tools/tree_watch.h"
#include "tools/xcopy_run.h"

namespace tools {
namespace {

constexpr std::string_view kAll = "/*.*";
constexpr const char* kSwitches[] = {"/V", "/E", "/H", "/R", "/-Y"};
constexpr int kArgumentCount = 1 + 5 + 2;

constexpr int kUsageError = 4;
constexpr int kCopyError = 5;

struct Totals {
  int copied = 0;
  int failed = 0;
};

const char* program_name = "xcopy";
Totals totals;

TreeWatch* watch = nullptr;
OverwriteQuestion* question = nullptr;

void Fail(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", program_name, path.c_str(), why.c_str());
  ++totals.failed;
}

void FailErrno(const std::string& path, const char* what) {
  Fail(path, std::string(what) + ": " + std::strerror(errno));
}

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// "DIR/*.*" names the files of DIR; "/*.*" alone those of the root.
bool ArgumentDirectory(std::string_view argument, std::string* directory) {
  if (argument.size() < kAll.size() || argument.substr(argument.size() - kAll.size()) != kAll) {
    return false;
  }
  *directory = std::string(argument.substr(0, argument.size() - kAll.size()));
  if (directory->empty()) *directory = "/";
  return true;
}

bool SameContent(const std::string& a, const std::string& b, std::string* why) {
  std::FILE* first = std::fopen(a.c_str(), "rb");
  std::FILE* second = std::fopen(b.c_str(), "rb");
  bool same = first && second;
  if (!same) *why = std::string("verify: ") + std::strerror(errno);
  std::vector<char> x(1 << 16);
  std::vector<char> y(1 << 16);
  while (same) {
    std::size_t n = std::fread(x.data(), 1, x.size(), first);
    std::size_t m = std::fread(y.data(), 1, y.size(), second);
    if (n != m || std::memcmp(x.data(), y.data(), n) != 0) {
      same = false;
      *why = "verify: the copy differs from its source";
    }
    if (n < x.size()) break;
  }
  if (same && (std::ferror(first) || std::ferror(second))) {
    same = false;
    *why = "verify: read error";
  }
  if (first) std::fclose(first);
  if (second) std::fclose(second);
  return same;
}

void CopyOneFile(const std::string& source, const std::string& target) {
  struct stat existing;
  bool exists = lstat(target.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      Fail(target, "a directory stands where the file goes");
      return;
    }
    if (!question->MayOverwrite(target)) return;
    watch->Reached(Step::kReplace, DirectoryOf(target));
    // /R: a read-only target is made writable, then replaced.
    if (!S_ISLNK(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0 &&
        chmod(target.c_str(), (existing.st_mode & 07777) | S_IWUSR) != 0) {
      FailErrno(target, "chmod");
      return;
    }
  }
  if (!exists) watch->Reached(Step::kCreate, DirectoryOf(target));
  watch->Reached(Step::kRead, DirectoryOf(source));
  std::string err;
  if (!platform::CopyFileReplacing(source, target, &err)) {
    Fail(target, err);
    return;
  }
  if (!SameContent(source, target, &err)) {
    Fail(target, err);
    return;
  }
  ++totals.copied;
}

struct CreatedDirectory {
  std::string path;
  struct stat source;
};

void CopyTree(const std::string& source, const std::string& target,
              std::vector<CreatedDirectory>* created) {
  watch->Reached(Step::kList, source);
  DIR* listing = opendir(source.c_str());
  if (!listing) {
    FailErrno(source, "list");
    return;
  }
  std::vector<std::string> names;
  if (!ReadNames(listing, &names)) FailErrno(source, "list");
  closedir(listing);

  for (const std::string& name : names) {
    std::string from = source + "/" + name;
    std::string to = target + "/" + name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {
      FailErrno(from, "stat");
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link counts as what it points to, but a directory behind a link is
      // not entered: it may lie outside the tree or loop back into it.
      if (stat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    }
    if (S_ISREG(st.st_mode)) {
      CopyOneFile(from, to);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    struct stat there;
    if (lstat(to.c_str(), &there) == 0) {
      if (!S_ISDIR(there.st_mode)) {
        Fail(to, "a file stands where the directory goes");
        continue;
      }
    } else if (watch->Reached(Step::kMakeDirectory, target), mkdir(to.c_str(), S_IRWXU) == 0) {
      created->push_back({to, st});
    } else {
      FailErrno(to, "mkdir");
      continue;
    }
    CopyTree(from, to, created);
  }
}

// A new directory gets its source's permission bits and last-write time
// once it is filled: earlier, a read-only mode would stop the filling and
// every new file would move the time.
void FinishDirectories(const std::vector<CreatedDirectory>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    struct timespec times[2] = {it->source.st_atim, it->source.st_mtim};
    watch->Reached(Step::kSetTimes, it->path);
    if (utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      FailErrno(it->path, "set time");
    }
    watch->Reached(Step::kSetMode, it->path);
    if (chmod(it->path.c_str(), it->source.st_mode & 07777) != 0) FailErrno(it->path, "chmod");
  }
}

// A target inside the source (or the source itself) would receive the copy
// while it is being read, again and again.
bool IsCyclic(const std::string& source, const std::string& target) {
  switch (platform::RelateDirectories(source, target)) {
    case platform::DirectoryRelation::kUnrelated:
    case platform::DirectoryRelation::kFirstInside:
      return false;
    case platform::DirectoryRelation::kSame:
    case platform::DirectoryRelation::kSecondInside:
      return true;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: %s /V /E /H /R /-Y \"SOURCE/*.*\" \"TARGET/*.*\"\n", program_name);
  return kUsageError;
}

}  // namespace

int RunXcopy(int argc, char** argv, TreeWatch& tree_watch, OverwriteQuestion& overwrite) {
  watch = &tree_watch;
  question = &overwrite;
  totals = {};
  if (argc > 0) {
    const char* slash = std::strrchr(argv[0], '/');
    program_name = slash ? slash + 1 : argv[0];
  }
  if (argc != kArgumentCount) return Usage();
  for (int i = 0; i < 5; ++i) {
    if (std::string_view(argv[1 + i]) != kSwitches[i]) return Usage();
  }
  std::string source;
  std::string target;
  if (!ArgumentDirectory(argv[6], &source) || !ArgumentDirectory(argv[7], &target)) return Usage();

  struct stat st;
  if (stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: %s: not a directory\n", program_name, source.c_str());
    return kUsageError;
  }
  bool made_target = false;
  if (stat(target.c_str(), &st) != 0) {
    if (mkdir(target.c_str(), S_IRWXU | S_IRWXG | S_IRWXO) != 0) {
      std::fprintf(stderr, "%s: %s: %s\n", program_name, target.c_str(), std::strerror(errno));
      return kUsageError;
    }
    made_target = true;
  } else if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: %s: not a directory\n", program_name, target.c_str());
    return kUsageError;
  }
  if (IsCyclic(source, target)) {
    if (made_target) rmdir(target.c_str());
    std::fprintf(stderr, "%s: Cannot perform a cyclic copy\n", program_name);
    return kUsageError;
  }

  std::vector<CreatedDirectory> created;
  CopyTree(source, target, &created);
  FinishDirectories(created);
  std::printf("%d File(s) copied\n", totals.copied);
  return totals.failed == 0 ? 0 : kCopyError;
}

}  // namespace tools
