#include "platform/copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <vector>

#include "platform/copy_hooks.h"
#include "platform/error_text.h"
#include "platform/held_directory.h"
#include "platform/staging.h"

namespace platform {
namespace {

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
  HeldDirectory held;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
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
  std::uint64_t device;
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
    std::vector<std::uint64_t> flushed;
    if (staged.size() >= kFlushEachBelow) {
      for (const FileSystem& fs : file_systems)
        if (fs.fd >= 0 && syncfs(fs.fd) == 0) flushed.push_back(fs.device);
    }
    for (Staged& file : staged) {
      const Directory& dir = directories[file.directory];
      for (std::uint64_t device : flushed) file.durable = file.durable || device == dir.device;
      // A small batch, or no flush for the file system or a failed one: each
      // file on its own, so that only a file that failed is left out.
      if (!file.durable) file.durable = SyncStaged(dir.held, file.temp_name, &file.err);
    }
  }

  void RemoveStaged() {
    for (const Staged& file : staged)
      unlinkat(directories[file.directory].held.fd(), file.temp_name.c_str(), 0);
    staged.clear();
  }
};

}  // namespace

/// The batch being staged, the one being flushed, and the file systems and
/// directories renamed in since the start.
struct FileCopier::Batch {
  explicit Batch(FailureHandler handler) : on_failure(std::move(handler)) {}
  ~Batch() {
    if (flushing.valid()) flushing.wait();
    in_flight.RemoveStaged();
    current.RemoveStaged();
    for (const FileSystem& fs : file_systems)
      if (fs.fd >= 0) close(fs.fd);
  }

  /// Takes over the directory `held` for the staged files; the index to use.
  /// `fresh` tells whether it is a new one.
  std::size_t Adopt(HeldDirectory held, bool* fresh) {
    *fresh = false;
    std::vector<Directory>& directories = current.directories;
    EntryStatus st;
    held.Status(&st, nullptr);
    if (!directories.empty() && directories.back().device == st.device &&
        directories.back().inode == st.inode)
      return directories.size() - 1;
    int fd = held.fd();
    directories.push_back({std::move(held), st.device, st.inode});
    *fresh = true;
    const FileSystem* fs = FindFileSystem(st.device);
    if (fs == nullptr) {
      int sync_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      file_systems.push_back({{st.device, sync_fd}, false});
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

  KnownFileSystem* FindFileSystem(std::uint64_t device) {
    for (KnownFileSystem& fs : file_systems)
      if (fs.device == device) return &fs;
    return nullptr;
  }

  /// Stages `from` over `name` in the directory `held`, which it takes over.
  bool Stage(HeldDirectory held, const std::string& name, const std::string& from,
             std::size_t tag, std::string* err) {
    ActiveCopyHooks().Reached(held.shown());
    bool fresh = false;
    std::size_t at = Adopt(std::move(held), &fresh);
    const HeldDirectory& dir = current.directories[at].held;
    StagedFile staged;
    Descriptor source;
    EntryStatus status;
    bool done = MayReplace(dir, name, err) && OpenSourceByPath(from, &source, &status, err) &&
                StageFile(dir, source, status, from, &staged, err);
    if (!done) {
      // Refused copies in many directories must not pile up descriptors.
      if (fresh) current.directories.pop_back();
      return false;
    }
    current.staged.push_back({at, std::move(staged.temp_name), name, from, tag, false, {}});
    current.bytes += staged.size;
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
    unlinkat(files.directories[staged.directory].held.fd(), staged.temp_name.c_str(), 0);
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
    CopyHooks& hooks = ActiveCopyHooks();
    for (const Staged& staged : files.staged) {
      if (!staged.durable) {
        Fail(files, staged, staged.err);
        continue;
      }
      const HeldDirectory& dir = files.directories[staged.directory].held;
      // Judged again: an earlier copy, or someone else, may have put a
      // read-only file or a directory there since it was staged.
      std::string err;
      if (!MayReplace(dir, staged.name, &err)) {
        Fail(files, staged, err);
        continue;
      }
      if (hooks.FailRename(staged.name, renamed)) {
        Fail(files, staged, CallFailure("rename", dir.Shown(staged.name), EIO));
        continue;
      }
      if (!dir.Rename(staged.temp_name, staged.name, &err)) {
        Fail(files, staged, err);
        continue;
      }
      ++renamed;
      ++renames;
      renamed_into[staged.directory] = true;
      FindFileSystem(files.directories[staged.directory].device)->renamed = true;
    }
    files.staged.clear();
    // The directories of the first few renames are flushed one by one at
    // the end; beyond those the file systems are.
    for (std::size_t i = 0; i < files.directories.size(); ++i) {
      if (renamed_into[i] && renames < kFlushEachBelow)
        renamed_in.push_back(std::move(files.directories[i].held));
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
      // The copy is in place whatever this says, so a failure here is not
      // the copy's failure.
      for (const HeldDirectory& dir : renamed_in) dir.Sync(nullptr);
    }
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
  std::vector<HeldDirectory> renamed_in;
  std::size_t renames = 0;
};

FileCopier::FileCopier(FailureHandler on_failure)
    : batch_(std::make_unique<Batch>(std::move(on_failure))) {}

FileCopier::~FileCopier() = default;

bool FileCopier::Stage(const std::string& from, const std::string& to, std::size_t tag,
                       std::string* err) {
  std::size_t slash = to.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  std::string name = to.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) {
    SetError(err, to + ": is a directory");
    return false;
  }
  HeldDirectory held;
  if (!HeldDirectory::OpenRoot(directory, &held, err)) return false;
  return batch_->Stage(std::move(held), name, from, tag, err);
}

bool FileCopier::StageBelow(const std::string& from, const std::string& root,
                            std::string_view relative, std::size_t tag, std::string* err) {
  std::string_view directory_part;
  std::string name;
  if (!SplitTarget(relative, &directory_part, &name)) {
    SetError(err, root + "/" + std::string(relative) + ": names no file");
    return false;
  }
  HeldDirectory top;
  HeldDirectory held;
  if (!HeldDirectory::OpenRoot(root, &top, err) ||
      !top.OpenBelow(directory_part, false, &held, err))
    return false;
  return batch_->Stage(std::move(held), name, from, tag, err);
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
  HeldDirectory top;
  HeldDirectory below;
  return HeldDirectory::OpenRoot(root, &top, err) && top.OpenBelow(relative, true, &below, err);
}

}  // namespace platform
