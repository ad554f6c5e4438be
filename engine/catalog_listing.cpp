// Listing a tree's directories on worker threads, each listing kept whole
// (entries and names) until the scan has taken it, no more held at once than
// a budget allows.
#include "engine/catalog_listing.h"

#include <algorithm>

#include "engine/catalog_record.h"
#include "platform/staging.h"

platform::DirectoryEntry ListedDirectory::Entry(std::size_t i) const {
  const ListedEntry& kept = entries[i];
  platform::DirectoryEntry entry;
  entry.name = std::string_view(names).substr(kept.name_at, kept.name_size);
  entry.is_directory = kept.is_directory;
  entry.last_write_utc = kept.last_write_utc;
  entry.change_lag_ns = kept.change_lag_ns;
  entry.size = kept.size;
  entry.left_out = kept.left_out;
  entry.reason = std::string_view(names).substr(kept.reason_at, kept.reason_size);
  return entry;
}

void ListedDirectory::Forget() {
  if (!tree) {
    std::vector<ListedEntry>().swap(entries);
    std::string().swap(names);
    return;
  }
  std::lock_guard<std::mutex> lock(tree->mutex_);
  bool was_spent = tree->held_ >= tree->budget_;
  tree->Release(*this);
  tree->Spent(was_spent);
}

bool EntersDirectory(const platform::DirectoryEntry& entry) {
  return entry.left_out == platform::LeftOut::kNone && entry.is_directory && !entry.name.empty() &&
         entry.name[0] != '.';
}

TreeListing::TreeListing(std::string start_directory, std::size_t workers, std::size_t budget)
    : root_(std::make_unique<ListedDirectory>()), worker_count_(workers), budget_(budget) {
  root_->text = std::move(start_directory);
  root_->tree = this;
  if (workers == 0) return;
  queue_.push_back(root_.get());
  pool_ = std::make_unique<platform::WorkerPool>(workers);
  if (pool_->empty()) {
    // No thread to be had: each directory is listed when asked for.
    pool_.reset();
    worker_count_ = 0;
    queue_.clear();
    return;
  }
  // The threads to be had list; a task that finds none free starts once the
  // listing stops and ends at once.
  for (std::size_t i = 0; i < workers; ++i) pool_->Post(&listing_group_, [this] { Work(); });
}

TreeListing::~TreeListing() {
  Stop();
  if (pool_) pool_->Wait(&listing_group_, false);
}

void TreeListing::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  idle_.notify_all();
}

void TreeListing::Skip(ListedDirectory& directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool was_spent = held_ >= budget_;
  SkipLocked(directory);
  Spent(was_spent);
}

void TreeListing::SkipLocked(ListedDirectory& directory) {
  directory.skipped = true;
  switch (directory.state) {
    case ListedDirectory::State::kQueued:
      // Never listed: a worker that comes to it passes it by.
      directory.state = ListedDirectory::State::kDone;
      return;
    case ListedDirectory::State::kListing:
      return;  // Finished forgets it and queues nothing below it
    case ListedDirectory::State::kDone:
      Release(directory);
      for (std::unique_ptr<ListedDirectory>& child : directory.children)
        if (child) SkipLocked(*child);
      return;
  }
}

void TreeListing::AwaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return listing_ == 0 && (stopping_ || !MayList()); });
}

bool TreeListing::HoldsNoFiles() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (worker_count_ == 0) return false;
  idle_.wait(lock, [&] { return files_met_ || stopping_ || (listing_ == 0 && !MayList()); });
  if (files_met_ || stopping_) return false;
  // Idle with directories still to list: the budget is spent, the rest unknown.
  return std::none_of(queue_.begin(), queue_.end(), [](const ListedDirectory* directory) {
    return directory->state == ListedDirectory::State::kQueued;
  });
}

std::size_t TreeListing::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void TreeListing::Release(ListedDirectory& directory) {
  std::vector<ListedEntry>().swap(directory.entries);
  std::string().swap(directory.names);
  held_ -= directory.held;
  directory.held = 0;
}

void TreeListing::Spent(bool was_spent) {
  if (was_spent && MayList()) work_.notify_all();
  if (listing_ == 0 && !MayList()) idle_.notify_all();
}

std::size_t TreeListing::WorkersForThisMachine() {
  return platform::WorkersFor(platform::Work::kListing);
}

void TreeListing::Await(ListedDirectory& directory) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (directory.state == ListedDirectory::State::kQueued) {
    // Nobody is at it: listing it here is quicker than waiting for a worker.
    // It stays queued; a worker that comes to it passes it by. Nodes live as
    // long as the listing, so the queue never points at a freed one.
    directory.state = ListedDirectory::State::kListing;
    lock.unlock();
    List(directory);
    lock.lock();
    Finished(directory);
    return;
  }
  awaited_ = &directory;
  done_.wait(lock, [&] { return directory.state == ListedDirectory::State::kDone; });
  awaited_ = nullptr;
}

void TreeListing::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (listing_ == 0 && !MayList()) idle_.notify_all();
    work_.wait(lock, [&] { return stopping_ || MayList(); });
    if (stopping_) return;
    ListedDirectory* directory = queue_.back();
    queue_.pop_back();
    if (directory->state != ListedDirectory::State::kQueued) continue;
    directory->state = ListedDirectory::State::kListing;
    ++listing_;
    lock.unlock();
    List(*directory);
    lock.lock();
    --listing_;
    Finished(*directory);
  }
}

void TreeListing::Finished(ListedDirectory& directory) {
  directory.state = ListedDirectory::State::kDone;
  held_ += directory.held;
  if (!files_met_ && (!directory.listed || directory.may_hold_files)) {
    files_met_ = true;
    idle_.notify_all();
  }
  if (directory.skipped) {
    // Passed by while it was listed: its children were never queued.
    Release(directory);
    for (std::unique_ptr<ListedDirectory>& child : directory.children)
      if (child) SkipLocked(*child);
    if (awaited_ == &directory) done_.notify_all();
    return;
  }
  // Without workers nothing is queued: each child is listed when asked for.
  if (worker_count_ > 0 && !stopping_) {
    std::size_t queued = 0;
    for (auto child = directory.children.rbegin(); child != directory.children.rend(); ++child) {
      if (!*child) continue;
      queue_.push_back(child->get());
      ++queued;
    }
    // Wake as many workers as there is new work for, no more.
    for (std::size_t i = 0; i < queued && i < worker_count_; ++i) work_.notify_one();
  }
  if (awaited_ == &directory) done_.notify_all();
}

void TreeListing::List(ListedDirectory& directory) {
  platform::DirectoryListing listing;
  directory.listed =
      listing.Start(directory.text, platform::LeftOutEntries::kShow, &directory.error);
  if (!directory.listed) return;
  platform::DirectoryEntry entry;
  while (listing.Next(&entry)) {
    ListedEntry kept{entry.last_write_utc,
                     entry.change_lag_ns,
                     entry.size,
                     static_cast<std::uint32_t>(directory.names.size()),
                     0,
                     static_cast<std::uint16_t>(entry.name.size()),
                     static_cast<std::uint16_t>(entry.reason.size()),
                     entry.is_directory,
                     entry.left_out};
    directory.names.append(entry.name);
    kept.reason_at = static_cast<std::uint32_t>(directory.names.size());
    directory.names.append(entry.reason);
    directory.entries.push_back(kept);
  }
  listing.End();
  // Held until the scan comes, perhaps long after: no room to spare.
  directory.entries.shrink_to_fit();
  directory.names.shrink_to_fit();
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    platform::DirectoryEntry kept = directory.Entry(i);
    if (!kept.is_directory && !platform::IsOurStagedCopy(kept.name))
      directory.may_hold_files = true;
    if (!EntersDirectory(kept)) continue;
    std::unique_ptr<ListedDirectory> child;
    if (directory.text.size() + 1 + kept.name.size() <= kDirectoryTextCapacity) {
      child = std::make_unique<ListedDirectory>();
      child->text = RecordPath(directory.text, kept.name);
      child->tree = this;
    } else {
      directory.may_hold_files = true;
    }
    directory.children.push_back(std::move(child));
  }
  directory.held = directory.entries.capacity() * sizeof(ListedEntry) + directory.names.capacity();
}
