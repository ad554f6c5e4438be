// Streamed copies staged beside their targets, flushed once a batch and
// renamed over them.
#include "platform/stream_landing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/descriptor.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix/staging_file.h"
#include "platform/staging.h"

namespace platform {

struct StreamLanding::Pending {
  LandedCopy outcome;
  std::shared_ptr<HeldDirectory> directory;
  std::string name;
  std::string temp_name;
  Descriptor file;
  std::uint32_t permissions = 0;
  FileTime access;
  FileTime modification;
  std::uint64_t size = 0;
  bool failed = false;
};

StreamLanding::StreamLanding() = default;

StreamLanding::~StreamLanding() {
  // What never landed goes: a half-written copy is nobody's file.
  for (auto* pending : {&current_}) {
    if (*pending && (*pending)->directory && !(*pending)->temp_name.empty())
      unlinkat((*pending)->directory->fd(), (*pending)->temp_name.c_str(), 0);
  }
  for (auto& pending : batch_) {
    if (pending->directory && !pending->temp_name.empty())
      unlinkat(pending->directory->fd(), pending->temp_name.c_str(), 0);
  }
}

bool StreamLanding::Open(const std::string& root, std::string* err) {
  root_ = std::make_shared<HeldDirectory>();
  return HeldDirectory::OpenRoot(root, root_.get(), err);
}

void StreamLanding::Fail(std::string reason) {
  if (!current_ || current_->failed) return;
  current_->failed = true;
  current_->outcome.reason = std::move(reason);
  current_->file.Close();
  if (current_->directory && !current_->temp_name.empty())
    unlinkat(current_->directory->fd(), current_->temp_name.c_str(), 0);
  current_->temp_name.clear();
}

bool StreamLanding::Begin(std::uint64_t tag, std::string_view relative, bool make_directories,
                          std::uint32_t permissions, const FileTime& access,
                          const FileTime& modification) {
  if (current_) End(false, "copy not ended");
  current_ = std::make_unique<Pending>();
  current_->outcome.tag = tag;
  current_->permissions = permissions & 07777;
  current_->access = access;
  current_->modification = modification;
  if (!root_ || !root_->valid() || relative.empty() || relative.front() == kPathSeparator ||
      !StaysInsideTree(relative)) {
    Fail(std::string(relative) + ": path leaves the entry's directory");
    return false;
  }
  std::size_t cut = relative.rfind(kPathSeparator);
  std::string_view below = cut == std::string_view::npos ? "" : relative.substr(0, cut);
  current_->name = std::string(cut == std::string_view::npos ? relative : relative.substr(cut + 1));
  std::string err;
  // Copies come directory by directory: the last one is held on.
  if (below.empty()) {
    current_->directory = root_;
  } else if (last_directory_ && below == last_below_) {
    current_->directory = last_directory_;
  } else {
    auto held = std::make_shared<HeldDirectory>();
    if (!root_->OpenBelow(below, make_directories, held.get(), &err)) {
      Fail(err);
      return false;
    }
    last_below_ = std::string(below);
    last_directory_ = held;
    current_->directory = held;
  }
  const HeldDirectory* directory = current_->directory.get();
  // An interrupted run's staged copies go before the first copy lands here.
  std::string key(below);
  if (std::find(cleared_.begin(), cleared_.end(), key) == cleared_.end()) {
    cleared_.push_back(key);
    RemoveLeftovers(*directory);
  }
  if (!MayReplace(*directory, current_->name, &err)) {
    Fail(err);
    return false;
  }
  mode_t mode = current_->permissions & 0777;
  bool whole = (mode & ~StartingUmask()) == mode;
  bool out_of_room = false;
  current_->file = Descriptor(
      CreateStagingFile(*directory, whole ? mode : 0600, &current_->temp_name, &out_of_room, &err));
  if (!current_->file.valid()) {
    current_->temp_name.clear();
    Fail(err);
    return false;
  }
  if (!whole) current_->permissions |= 0x80000000u;  // fchmod at the end
  return true;
}

void StreamLanding::Write(std::string_view bytes) {
  if (!current_ || current_->failed) return;
  while (!bytes.empty()) {
    ssize_t written = write(current_->file.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(LastCallFailure("write", current_->directory->Shown(current_->name)));
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    current_->size += static_cast<std::uint64_t>(written);
  }
}

void StreamLanding::End(bool whole, const std::string& reason) {
  if (!current_) return;
  if (!whole) Fail(reason);
  Pending& pending = *current_;
  if (!pending.failed) {
    std::string shown = pending.directory->Shown(pending.name);
    std::string err;
    bool chmod_needed = (pending.permissions & 0x80000000u) != 0;
    std::uint32_t bits = pending.permissions & 07777;
    if (chmod_needed && !SetFileMode(pending.file, bits, shown, &err)) {
      Fail(err);
    } else if (!SetFileTimes(pending.file, pending.access, pending.modification, shown, &err)) {
      Fail(err);
    } else if (pending.file.Close() != 0) {
      Fail(LastCallFailure("close", shown));
    }
  }
  batch_bytes_ += pending.size;
  batch_.push_back(std::move(current_));
  if (batch_.size() >= kMaxBatchFiles || batch_bytes_ >= kMaxBatchBytes) LandBatch();
}

void StreamLanding::Refuse(std::uint64_t tag, std::string reason) {
  if (current_) End(false, "copy not ended");
  auto refused = std::make_unique<Pending>();
  refused->outcome.tag = tag;
  refused->failed = true;
  refused->outcome.reason = std::move(reason);
  batch_.push_back(std::move(refused));
}

void StreamLanding::Flush() {
  if (current_) End(false, "copy not ended");
  LandBatch();
}

void StreamLanding::LandBatch() {
  // One syncfs a file system makes the batch's data durable before any
  // rename can make it visible.
  std::map<dev_t, int> file_systems;
  for (auto& pending : batch_) {
    if (pending->failed) continue;
    struct stat st;
    if (fstat(pending->directory->fd(), &st) == 0)
      file_systems.emplace(st.st_dev, pending->directory->fd());
  }
  for (auto [device, held_fd] : file_systems) {
    // The held descriptor is O_PATH: syncfs needs one opened for reading.
    Descriptor fd(openat(held_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || syncfs(fd.get()) != 0) {
      std::string err = LastCallFailure("syncfs", root_->shown());
      for (auto& pending : batch_) {
        if (pending->failed) continue;
        current_ = std::move(pending);
        Fail(err);
        pending = std::move(current_);
      }
    }
  }
  std::vector<const HeldDirectory*> renamed_in;
  for (auto& pending : batch_) {
    if (!pending->failed) {
      std::string err;
      EntryStatus before;
      pending->directory->Status(pending->name, &before, nullptr);
      pending->outcome.existed = before.kind != EntryKind::kMissing;
      // The old file goes into the kept versions first; it stays where it
      // is when it cannot.
      bool kept = !keeper_ || !pending->outcome.existed || before.kind == EntryKind::kDirectory ||
                  keeper_->BeforeReplace(*pending->directory, pending->name, &err);
      if (kept && MayReplace(*pending->directory, pending->name, &err) &&
          pending->directory->Rename(pending->temp_name, pending->name, &err)) {
        pending->temp_name.clear();
        pending->outcome.landed = true;
        if (std::find(renamed_in.begin(), renamed_in.end(), pending->directory.get()) ==
            renamed_in.end())
          renamed_in.push_back(pending->directory.get());
      } else {
        current_ = std::move(pending);
        Fail(err);
        pending = std::move(current_);
      }
    }
  }
  for (const HeldDirectory* directory : renamed_in) directory->Sync(nullptr);
  for (auto& pending : batch_) outcomes_.push_back(std::move(pending->outcome));
  batch_.clear();
  batch_bytes_ = 0;
}

std::vector<LandedCopy> StreamLanding::TakeOutcomes() {
  std::vector<LandedCopy> taken;
  taken.swap(outcomes_);
  return taken;
}

}  // namespace platform
