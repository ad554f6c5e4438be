// Listing a tree's directories on worker threads, each listing kept whole
// (entries and names) until the scan has taken it.
#include "engine/catalog_listing.h"

#include <algorithm>

#include "engine/catalog_record.h"
#include "platform/staging.h"

void ListedDirectory::Forget() {
  std::vector<platform::DirectoryEntry>().swap(entries);
  std::string().swap(names);
}

bool EntersDirectory(const platform::DirectoryEntry& entry) {
  return entry.left_out == platform::LeftOut::kNone && entry.is_directory && !entry.name.empty() &&
         entry.name[0] != '.';
}

TreeListing::TreeListing(std::string start_directory, std::size_t workers)
    : root_(std::make_unique<ListedDirectory>()), worker_count_(workers) {
  root_->text = std::move(start_directory);
  if (workers == 0) return;
  queue_.push_back(root_.get());
  unfinished_ = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

TreeListing::~TreeListing() {
  Stop();
  for (std::thread& worker : workers_) worker.join();
}

void TreeListing::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  work_.notify_all();
}

std::size_t TreeListing::WorkersForThisMachine() {
  // Listings wait on the disk more than on a core; a few more than the
  // cores keep the disk busy, and more than eight gain nothing.
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores == 0 ? 2 : cores, 2, 8);
}

bool TreeListing::HoldsNoFiles() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (worker_count_ == 0) return false;
  watching_ = true;
  done_.wait(lock, [&] { return files_met_ || stopping_ || unfinished_ == 0; });
  watching_ = false;
  return !files_met_ && !stopping_ && unfinished_ == 0;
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
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    ListedDirectory* directory = queue_.back();
    queue_.pop_back();
    if (directory->state != ListedDirectory::State::kQueued) continue;
    directory->state = ListedDirectory::State::kListing;
    lock.unlock();
    List(*directory);
    lock.lock();
    Finished(*directory);
  }
}

void TreeListing::Finished(ListedDirectory& directory) {
  directory.state = ListedDirectory::State::kDone;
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
    unfinished_ += queued;
  }
  if (worker_count_ > 0) {
    // Once stopped, a child the scan lists itself was never counted.
    if (unfinished_ > 0) --unfinished_;
    files_met_ = files_met_ || !directory.listed || directory.may_hold_files;
  }
  if (awaited_ == &directory || (watching_ && (files_met_ || unfinished_ == 0))) done_.notify_all();
}

void TreeListing::List(ListedDirectory& directory) {
  platform::DirectoryListing listing;
  directory.listed =
      listing.Start(directory.text, platform::LeftOutEntries::kShow, &directory.error);
  if (!directory.listed) return;
  // Names go into one text; the entries point into it once it is complete.
  struct Place {
    std::size_t name_at, name_size, reason_at, reason_size;
  };
  std::vector<Place> places;
  platform::DirectoryEntry entry;
  while (listing.Next(&entry)) {
    Place place{directory.names.size(), entry.name.size(), 0, entry.reason.size()};
    directory.names.append(entry.name);
    place.reason_at = directory.names.size();
    directory.names.append(entry.reason);
    places.push_back(place);
    directory.entries.push_back(entry);
  }
  listing.End();
  for (std::size_t i = 0; i < places.size(); ++i) {
    platform::DirectoryEntry& kept = directory.entries[i];
    kept.name = std::string_view(directory.names).substr(places[i].name_at, places[i].name_size);
    kept.reason =
        std::string_view(directory.names).substr(places[i].reason_at, places[i].reason_size);
    if (!kept.is_directory && !platform::IsOurStagedCopy(kept.name))
      directory.may_hold_files = true;
    if (!EntersDirectory(kept)) continue;
    std::unique_ptr<ListedDirectory> child;
    if (directory.text.size() + 1 + kept.name.size() <= kDirectoryTextCapacity) {
      child = std::make_unique<ListedDirectory>();
      child->text = RecordPath(directory.text, kept.name);
    } else {
      directory.may_hold_files = true;
    }
    directory.children.push_back(std::move(child));
  }
}
