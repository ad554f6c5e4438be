#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <future>
#include <system_error>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace platform {
namespace {

long g_fail_after = -1;
long g_stall_after = -1;
bool g_no_fast_path = false;
std::string g_rename_failure;
long g_commit_stall_after = -1;

void SetError(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

std::string Describe(const char* call, const std::string& path, int error) {
  return std::string(call) + "(" + path + "): " + std::strerror(error);
}

/// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now; the system's verdict on the writes that close completes.
  int Close() {
    if (fd_ < 0) return 0;
    int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RandomSuffix() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the kernel's generator a weaker name still works: O_EXCL and
    // the retries keep two copies apart.
    static std::uint64_t counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(getpid()) ^
            (++counter << 40);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i, value >>= 4) text += kHex[value & 15];
  return text;
}

/// Creates a fresh file for the copy's data in the directory `dir_fd`, never
/// reusing or following anything that is there already; `temp_name` gets
/// its name.
int CreateTemporary(int dir_fd, const std::string& directory, std::string* temp_name,
                    std::string* err) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *temp_name = ".velmar-" + RandomSuffix() + ".tmp";
    int fd = openat(dir_fd, temp_name->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      SetError(err, Describe("open", directory + "/" + *temp_name, errno));
      return -1;
    }
  }
  SetError(err, Describe("open", directory + "/" + *temp_name, EEXIST));
  return -1;
}

/// How many bytes may still be written before an injected failure or stall
/// takes effect; LLONG_MAX when none is set.
long long Allowance(long long written) {
  long long allowance = LLONG_MAX;
  if (g_fail_after >= 0 && g_fail_after - written < allowance) allowance = g_fail_after - written;
  if (g_stall_after >= 0 && g_stall_after - written < allowance)
    allowance = g_stall_after - written;
  return allowance < 0 ? 0 : allowance;
}

bool FastPathUnavailable(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM;
}

bool WriteAll(int fd, const char* data, std::size_t size, const std::string& path,
              std::string* err) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(err, Describe("write", path, errno));
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

/// Copies everything from `in`'s position to its end into `out`.
bool CopyData(int in, int out, const std::string& from, const std::string& temp, std::string* err) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  bool fast = !g_no_fast_path;
  std::vector<char> buffer;
  long long written = 0;
  for (;;) {
    long long allowance = Allowance(written);
    if (allowance == 0 && g_stall_after >= 0 && written >= g_stall_after) {
      for (;;) pause();
    }
    if (allowance == 0) {
      SetError(err, Describe("write", temp, EIO));
      return false;
    }
    std::size_t want =
        allowance < static_cast<long long>(kChunk) ? static_cast<std::size_t>(allowance) : kChunk;
    if (fast) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && FastPathUnavailable(errno)) {
        fast = false;
        continue;
      }
      if (n < 0) {
        SetError(err, Describe("copy_file_range", from, errno));
        return false;
      }
      // Some file systems report 0 for files they cannot copy this way;
      // reading tells a real end from that.
      if (n == 0 && written == 0) {
        fast = false;
        continue;
      }
      if (n == 0) return true;
      written += n;
      continue;
    }
    if (buffer.empty()) buffer.resize(kBufferSize);
    if (want > buffer.size()) want = buffer.size();
    ssize_t n = read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(err, Describe("read", from, errno));
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n), temp, err)) return false;
    written += n;
  }
}

/// Flushes the directory `dir_fd` to the disk, so that a finished rename
/// survives a crash. The copy is in place whatever this says, so a failure
/// here is not the copy's failure.
void SyncDirectory(int dir_fd) {
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

/// Opens a directory for the *at calls only: enough to reach names in it,
/// also where it may not be listed.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

/// Opens the directory `relative` below `root` one level at a time, never
/// following a link below `root`; with `create`, makes the missing levels.
int OpenBelow(const std::string& root, std::string_view relative, bool create, std::string* shown,
              std::string* err) {
  *shown = root;
  int fd = open(root.c_str(), kDirectoryFlags);
  if (fd < 0) {
    SetError(err, Describe("open", root, errno));
    return -1;
  }
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string name(relative.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    *shown += "/" + name;
    int next = -1;
    if (name == "..") {
      errno = EPERM;
    } else {
      next = openat(fd, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
      if (next < 0 && errno == ENOENT && create) {
        if (mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST)
          next = openat(fd, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
      }
    }
    int error = errno;
    close(fd);
    if (next < 0) {
      if (name == "..")
        SetError(err, *shown + ": leads out of " + root);
      else if (error == ENOTDIR || error == ELOOP)
        SetError(err, *shown + ": a link or a file where a directory should be");
      else
        SetError(err, Describe(create ? "mkdir" : "open", *shown, error));
      return -1;
    }
    fd = next;
  }
  return fd;
}

/// Whether `name` in the directory `dir_fd` may be replaced: not a directory,
/// and not read-only.
bool MayReplace(int dir_fd, const std::string& name, const std::string& to, std::string* err) {
  // The target is judged by what its name leads to, a link followed; the
  // rename then replaces the name itself, never the file a link points to.
  struct stat target;
  if (fstatat(dir_fd, name.c_str(), &target, 0) == 0) {
    if (S_ISDIR(target.st_mode)) {
      SetError(err, to + ": is a directory");
      return false;
    }
    // Decided by the mode bits, not by access(): root may write anywhere, but
    // a read-only file is the user's wish to keep it.
    if ((target.st_mode & S_IWUSR) == 0) {
      SetError(err, to + ": read-only (its owner may not write it)");
      return false;
    }
  } else if (errno != ENOENT) {
    SetError(err, Describe("stat", to, errno));
    return false;
  }
  return true;
}

/// Files from this size on start their writeback as soon as they are
/// written, so that the commit's flush finds less to do; smaller ones are
/// written together by the flush.
constexpr long long kEarlyWritebackSize = 1LL << 20;

/// Writes a copy of `from` into a fresh temporary file in the directory
/// `dir_fd` (shown as `directory`), beside the target `name`, complete with
/// the source's mode bits and times; `temp_name` gets its name and `size`
/// the bytes copied.
bool StageInto(int dir_fd, const std::string& directory, const std::string& name,
               const std::string& from, std::string* temp_name, long long* size,
               std::string* err) {
  std::string to = directory + "/" + name;
  if (!MayReplace(dir_fd, name, to, err)) return false;

  // O_NONBLOCK keeps a FIFO among the sender's files from blocking the open.
  Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) {
    SetError(err, Describe("open", from, errno));
    return false;
  }
  struct stat source;
  if (fstat(in.get(), &source) != 0) {
    SetError(err, Describe("fstat", from, errno));
    return false;
  }
  if (!S_ISREG(source.st_mode)) {
    SetError(err, from + ": not a regular file");
    return false;
  }

  Descriptor out(CreateTemporary(dir_fd, directory, temp_name, err));
  if (out.get() < 0) return false;
  std::string temp = directory + "/" + *temp_name;
  auto fail = [&](int error, const char* call) {
    out.Close();
    unlinkat(dir_fd, temp_name->c_str(), 0);
    SetError(err, Describe(call, temp, error));
    return false;
  };

  std::string copy_err;
  if (!CopyData(in.get(), out.get(), from, temp, &copy_err)) {
    out.Close();
    unlinkat(dir_fd, temp_name->c_str(), 0);
    SetError(err, copy_err);
    return false;
  }
  if (fchmod(out.get(), source.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
    return fail(errno, "fchmod");
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (futimens(out.get(), times) != 0) return fail(errno, "futimens");
  if (source.st_size >= kEarlyWritebackSize)
    sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (out.Close() != 0) return fail(errno, "close");
  *size = source.st_size;
  return true;
}

/// Flushes the staged file `temp_name` in `dir_fd` to the disk, data and
/// inode.
bool SyncStaged(int dir_fd, const std::string& temp_name, const std::string& temp,
                std::string* err) {
  Descriptor fd(openat(dir_fd, temp_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (fd.get() < 0) {
    SetError(err, Describe("open", temp, errno));
    return false;
  }
  if (fsync(fd.get()) != 0) {
    SetError(err, Describe("fsync", temp, errno));
    return false;
  }
  return true;
}

/// The target's directory and its last name of a path; false when `to`
/// names no file.
bool SplitTarget(std::string_view relative, std::string_view* directory, std::string* name) {
  std::size_t slash = relative.rfind('/');
  *directory = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  *name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return !(name->empty() || *name == "." || *name == "..");
}

/// A batch of fewer files than this is flushed file by file: a file
/// system's flush writes whatever anyone left unwritten there, which costs
/// more than a few files of our own.
constexpr std::size_t kFlushEachBelow = 16;
/// While a batch is being flushed the next one goes on growing, up to these
/// limits; then staging waits for the flush.
constexpr std::size_t kMaxGrownFiles = 16 * FileCopier::kMaxBatchFiles;
constexpr std::uint64_t kMaxGrownBytes = 4 * FileCopier::kMaxBatchBytes;
/// Directories a batch may hold open; each staged file's directory is one
/// unless it is the previous file's.
constexpr std::size_t kMaxBatchDirectories = 256;

/// A directory that staged files lie in, reached once for all of them.
struct Directory {
  int fd;  ///< O_PATH
  dev_t device;
  ino_t inode;
  std::string shown;
};

struct Staged {
  std::size_t directory;
  std::string temp_name;
  std::string name;
  std::string from;
  std::size_t tag;
  bool durable = false;
  std::string err;  ///< why it could not be made durable
};

/// A file system written to, with a descriptor opened before the first
/// write there, so that syncfs reports every write error since.
struct FileSystem {
  dev_t device;
  int fd;  ///< -1 when syncfs cannot be used on it
};

/// Staged files and their directories, to be flushed and renamed together.
struct Files {
  std::vector<Directory> directories;
  std::vector<Staged> staged;
  std::vector<FileSystem> file_systems;  ///< those the files lie on
  std::uint64_t bytes = 0;

  /// Makes the staged data durable, or tells for each file why not. Runs
  /// on a thread of its own while the next batch is staged.
  void Flush() {
    std::vector<dev_t> flushed;
    if (staged.size() >= kFlushEachBelow) {
      for (const FileSystem& fs : file_systems)
        if (fs.fd >= 0 && syncfs(fs.fd) == 0) flushed.push_back(fs.device);
    }
    for (Staged& file : staged) {
      const Directory& dir = directories[file.directory];
      for (dev_t device : flushed) file.durable = file.durable || device == dir.device;
      // A small batch, or no flush for the file system or a failed one: each
      // file on its own, so that only a file that failed is left out.
      if (!file.durable)
        file.durable = SyncStaged(dir.fd, file.temp_name, dir.shown + "/" + file.temp_name,
                                  &file.err);
    }
  }

  void RemoveStaged() {
    for (const Staged& file : staged)
      unlinkat(directories[file.directory].fd, file.temp_name.c_str(), 0);
    staged.clear();
  }

  void CloseDirectories() {
    for (const Directory& directory : directories) close(directory.fd);
    directories.clear();
  }
};

}  // namespace

void InjectCopyWriteFailureAfter(long bytes) { g_fail_after = bytes; }
void InjectCopyStallAfter(long bytes) { g_stall_after = bytes; }
void DisableCopyFastPath(bool disable) { g_no_fast_path = disable; }
void InjectCommitRenameFailure(const char* name) { g_rename_failure = name ? name : ""; }
void InjectCommitStallAfter(long renames) { g_commit_stall_after = renames; }

/// The batch being staged, the one being flushed, and the file systems and
/// directories renamed in since the start.
struct FileCopier::Batch {
  explicit Batch(FailureHandler handler) : on_failure(std::move(handler)) {}
  ~Batch() {
    if (flushing.valid()) flushing.wait();
    in_flight.RemoveStaged();
    in_flight.CloseDirectories();
    current.RemoveStaged();
    current.CloseDirectories();
    for (const Directory& dir : renamed_in) close(dir.fd);
    for (const FileSystem& fs : file_systems)
      if (fs.fd >= 0) close(fs.fd);
  }

  /// Takes over the directory `fd` for the staged files; the index to use.
  /// `fresh` tells whether it is a new one.
  std::size_t Adopt(int fd, const std::string& shown, bool* fresh) {
    *fresh = false;
    std::vector<Directory>& directories = current.directories;
    struct stat st {};
    fstat(fd, &st);
    if (!directories.empty() && directories.back().device == st.st_dev &&
        directories.back().inode == st.st_ino) {
      close(fd);
      return directories.size() - 1;
    }
    directories.push_back({fd, st.st_dev, st.st_ino, shown});
    *fresh = true;
    const FileSystem* fs = FindFileSystem(st.st_dev);
    if (fs == nullptr) {
      int sync_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      file_systems.push_back({{st.st_dev, sync_fd}, false});
      fs = &file_systems.back();
    }
    bool known = false;
    for (const FileSystem& used : current.file_systems) known = known || used.device == fs->device;
    if (!known) current.file_systems.push_back({fs->device, fs->fd});
    return directories.size() - 1;
  }

  struct KnownFileSystem : FileSystem {
    bool renamed;  ///< a file was renamed on it since the start
  };

  KnownFileSystem* FindFileSystem(dev_t device) {
    for (KnownFileSystem& fs : file_systems)
      if (fs.device == device) return &fs;
    return nullptr;
  }

  /// Stages `from` over `name` in the directory `dir_fd`, which it takes over.
  bool Stage(int dir_fd, const std::string& directory, const std::string& name,
             const std::string& from, std::size_t tag, std::string* err) {
    bool fresh = false;
    std::size_t at = Adopt(dir_fd, directory, &fresh);
    std::string temp_name;
    long long size = 0;
    if (!StageInto(current.directories[at].fd, directory, name, from, &temp_name, &size, err)) {
      // Refused copies in many directories must not pile up descriptors.
      if (fresh) {
        close(current.directories.back().fd);
        current.directories.pop_back();
      }
      return false;
    }
    current.staged.push_back({at, std::move(temp_name), name, from, tag, false, {}});
    current.bytes += static_cast<std::uint64_t>(size);
    Advance();
    return true;
  }

  bool Flushed() const {
    return flushing.valid() &&
           flushing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  /// Lands the flushed batch once its flush is over, and starts flushing the
  /// batch being staged once it is large enough. It grows while the flush
  /// before it runs, so that each flush is worth its cost.
  void Advance() {
    bool full = current.staged.size() >= kMaxBatchFiles || current.bytes >= kMaxBatchBytes;
    bool overfull = current.staged.size() >= kMaxGrownFiles || current.bytes >= kMaxGrownBytes ||
                    current.directories.size() >= kMaxBatchDirectories;
    if (!full) return;
    if (flushing.valid() && !overfull && !Flushed()) return;
    LandInFlight();
    in_flight = std::move(current);
    current = Files{};
    try {
      flushing = std::async(std::launch::async, [this] { in_flight.Flush(); });
    } catch (const std::system_error&) {
      // No thread to be had: the flush runs here and now.
      in_flight.Flush();
      std::promise<void> done;
      done.set_value();
      flushing = done.get_future();
    }
  }

  void Fail(Files& files, const Staged& staged, const std::string& err) {
    unlinkat(files.directories[staged.directory].fd, staged.temp_name.c_str(), 0);
    if (on_failure) on_failure(staged.tag, staged.from, err);
  }

  /// Waits for the flush in flight, then renames each of its files over its
  /// target, in the order staged.
  void LandInFlight() {
    if (!flushing.valid()) return;
    flushing.get();
    Land(in_flight);
    in_flight = Files{};
  }

  void Land(Files& files) {
    std::vector<bool> renamed_into(files.directories.size(), false);
    long renamed = 0;
    for (const Staged& staged : files.staged) {
      if (!staged.durable) {
        Fail(files, staged, staged.err);
        continue;
      }
      const Directory& dir = files.directories[staged.directory];
      std::string to = dir.shown + "/" + staged.name;
      if (g_commit_stall_after >= 0 && renamed >= g_commit_stall_after) {
        for (;;) pause();
      }
      // Judged again: an earlier copy, or someone else, may have put a
      // read-only file or a directory there since it was staged.
      std::string err;
      if (!MayReplace(dir.fd, staged.name, to, &err)) {
        Fail(files, staged, err);
        continue;
      }
      int result = -1;
      if (!g_rename_failure.empty() && staged.name == g_rename_failure)
        errno = EIO;
      else
        result = renameat(dir.fd, staged.temp_name.c_str(), dir.fd, staged.name.c_str());
      if (result != 0) {
        Fail(files, staged, Describe("rename", to, errno));
        continue;
      }
      ++renamed;
      ++renames;
      renamed_into[staged.directory] = true;
      FindFileSystem(dir.device)->renamed = true;
    }
    files.staged.clear();
    // The directories of the first few renames are flushed one by one at
    // the end; beyond those the file systems are.
    for (std::size_t i = 0; i < files.directories.size(); ++i) {
      Directory& dir = files.directories[i];
      if (renamed_into[i] && renames < kFlushEachBelow) {
        renamed_in.push_back(dir);
        continue;
      }
      close(dir.fd);
    }
    files.directories.clear();
  }

  /// Lands everything staged and makes every rename durable.
  void Finish() {
    LandInFlight();
    current.Flush();
    Land(current);
    current = Files{};
    if (renames >= kFlushEachBelow) {
      for (KnownFileSystem& fs : file_systems)
        if (fs.renamed && fs.fd >= 0) syncfs(fs.fd);
    } else {
      for (const Directory& dir : renamed_in) SyncDirectory(dir.fd);
    }
    for (const Directory& dir : renamed_in) close(dir.fd);
    renamed_in.clear();
    for (KnownFileSystem& fs : file_systems) fs.renamed = false;
    renames = 0;
  }

  FailureHandler on_failure;
  Files current;
  Files in_flight;
  std::future<void> flushing;
  std::vector<KnownFileSystem> file_systems;
  /// Directories of the first renames, while there are few.
  std::vector<Directory> renamed_in;
  std::size_t renames = 0;
};

FileCopier::FileCopier(FailureHandler on_failure)
    : batch_(std::make_unique<Batch>(std::move(on_failure))) {}

FileCopier::~FileCopier() = default;

bool FileCopier::Stage(const std::string& from, const std::string& to, std::size_t tag,
                       std::string* err) {
  std::string directory = DirectoryOf(to);
  std::string name = to.substr(to.rfind('/') == std::string::npos ? 0 : to.rfind('/') + 1);
  if (name.empty()) {
    SetError(err, to + ": is a directory");
    return false;
  }
  int dir = open(directory.c_str(), kDirectoryFlags);
  if (dir < 0) {
    SetError(err, Describe("open", directory, errno));
    return false;
  }
  return batch_->Stage(dir, directory, name, from, tag, err);
}

bool FileCopier::StageBelow(const std::string& from, const std::string& root,
                            std::string_view relative, std::size_t tag, std::string* err) {
  std::string_view directory_part;
  std::string name;
  if (!SplitTarget(relative, &directory_part, &name)) {
    SetError(err, root + "/" + std::string(relative) + ": names no file");
    return false;
  }
  std::string directory;
  int dir = OpenBelow(root, directory_part, false, &directory, err);
  if (dir < 0) return false;
  return batch_->Stage(dir, directory, name, from, tag, err);
}

void FileCopier::Finish() { batch_->Finish(); }

namespace {

/// Runs one copy as a batch of its own; what failed at the commit goes to `err`.
template <typename StageCall>
bool CopyAlone(StageCall stage, std::string* err) {
  bool failed = false;
  FileCopier copier([&](std::size_t, const std::string&, const std::string& text) {
    failed = true;
    SetError(err, text);
  });
  if (!stage(copier)) return false;
  copier.Finish();
  return !failed;
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* err) {
  return CopyAlone([&](FileCopier& copier) { return copier.Stage(from, to, 0, err); }, err);
}

bool CopyFileBelow(const std::string& from, const std::string& root, std::string_view relative,
                   std::string* err) {
  return CopyAlone(
      [&](FileCopier& copier) { return copier.StageBelow(from, root, relative, 0, err); }, err);
}

bool MakeDirectoriesBelow(const std::string& root, std::string_view relative, std::string* err) {
  std::string directory;
  Descriptor dir(OpenBelow(root, relative, true, &directory, err));
  return dir.get() >= 0;
}

bool MakeDirectory(const std::string& path, std::string* err) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  SetError(err, Describe("mkdir", path, errno));
  return false;
}

}  // namespace platform
