// Pairs of equal catalog records, and the byte-for-byte check of each pair
// on a set of worker threads.

#include "engine/content_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "engine/catalog_compare.h"
#include "engine/catalog_record.h"
#include "engine/recipient_index.h"
#include "platform/byte_compare.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/worker_pool.h"

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// Pairs a worker takes from the source at a time: the source is read under a
// lock, which many workers would otherwise queue for a pair each.
constexpr std::size_t kPairsATake = 64;

// What became of one pair.
enum class PairOutcome { kEqual, kDiffers, kUnreadable };

PairOutcome Compare(platform::ByteComparer& comparer, const std::string& sender_path,
                    const std::string& recipient_path, std::atomic<std::uint64_t>* bytes_read,
                    std::string* which, std::string* err) {
  platform::File sender;
  platform::File recipient;
  if (!sender.OpenForReading(sender_path, err)) {
    *which = sender_path;
    return PairOutcome::kUnreadable;
  }
  if (!recipient.OpenForReading(recipient_path, err)) {
    *which = recipient_path;
    return PairOutcome::kUnreadable;
  }
  switch (comparer.Compare(sender.descriptor(), recipient.descriptor(),
                           platform::ByteComparer::kToTheEnd, bytes_read)) {
    case platform::Compared::kEqual:
      return PairOutcome::kEqual;
    case platform::Compared::kDiffers:
      return PairOutcome::kDiffers;
    case platform::Compared::kFirstUnreadable:
      *which = sender_path;
      break;
    case platform::Compared::kSecondUnreadable:
      *which = recipient_path;
      break;
  }
  *err = "read failed";
  return PairOutcome::kUnreadable;
}

}  // namespace

bool EqualPairWalk::Open(const std::string& sender_catalog, std::string_view sender_root,
                         const std::string& recipient_catalog, std::string_view recipient_root,
                         platform::TimeResolution resolution) {
  sender_root_ = sender_root;
  recipient_root_ = recipient_root;
  resolution_ = resolution;
  number_ = 0;
  if (!sender_.Open(sender_catalog.c_str()) || !sender_back_.Open(sender_catalog.c_str()) ||
      !recipient_.Open(recipient_catalog.c_str()))
    return false;
  // Each index reads its records back through a reader of its own.
  sender_index_.emplace(sender_back_, sender_root_, nullptr);
  recipient_index_.emplace(recipient_, recipient_root_, nullptr);
  for (auto [reader, index, root] :
       {std::tuple{&sender_back_, &*sender_index_, std::string_view(sender_root_)},
        std::tuple{&recipient_, &*recipient_index_, std::string_view(recipient_root_)}}) {
    const char* bytes = nullptr;
    for (std::uint64_t number = 0;; ++number) {
      std::size_t length = reader->Next(&bytes);
      if (length == 0) break;
      std::string_view relative = RelativePath(ParseCatalogRecord(bytes, length), root);
      if (!relative.empty()) index->Add(number, relative);
    }
  }
  return !failed();
}

bool EqualPairWalk::failed() const {
  for (const CatalogReader* reader : {&sender_, &sender_back_, &recipient_})
    if (reader->failed()) return true;
  return (sender_index_ && sender_index_->full()) || (recipient_index_ && recipient_index_->full());
}

bool EqualPairWalk::Next(EqualPair* pair) {
  if (!sender_index_ || !recipient_index_) return false;
  const char* bytes = nullptr;
  for (;;) {
    std::size_t length = sender_.Next(&bytes);
    if (length == 0) return false;
    std::uint64_t number = number_++;
    CatalogRecordView record = ParseCatalogRecord(bytes, length);
    std::string_view relative = RelativePath(record, sender_root_);
    if (relative.empty()) continue;
    RecipientIndex::Entry first;
    if (!sender_index_->Find(relative, &first) || first.record != number) {
      if (failed()) return false;
      continue;
    }
    RecipientIndex::Entry other;
    if (!recipient_index_->Find(relative, &other)) {
      if (failed()) return false;
      continue;
    }
    if (TimesDiffer(resolution_, record.date, record.time, other.date, other.time)) continue;
    pair->relative.assign(relative);
    pair->sender_size = LeadingNumber(record.size);
    pair->recipient_size = LeadingNumber(other.size);
    return true;
  }
}

bool FindEqualPairs(const std::string& sender_catalog, std::string_view sender_root,
                    const std::string& recipient_catalog, std::string_view recipient_root,
                    platform::TimeResolution resolution, std::vector<EqualPair>* pairs) {
  pairs->clear();
  EqualPairWalk walk;
  if (!walk.Open(sender_catalog, sender_root, recipient_catalog, recipient_root, resolution))
    return false;
  for (EqualPair pair; walk.Next(&pair);) pairs->push_back(pair);
  if (!walk.failed()) return true;
  pairs->clear();
  return false;
}

ContentCheckResult CheckPairs(const std::string& sender_root, const std::string& recipient_root,
                              const PairSource& next, std::uint64_t pairs, std::uint64_t total,
                              unsigned workers, const BytesReadSink& progress,
                              const std::function<bool()>& stop) {
  std::size_t threads =
      workers == kWorkersForThisMachine
          ? platform::WorkersFor(platform::Work::kComparing, static_cast<std::size_t>(pairs))
          : std::min<std::size_t>(workers, std::max<std::uint64_t>(1, pairs));

  // What is kept of each pair that differs or cannot be read, by its place
  // among the pairs: the workers finish them out of order.
  std::vector<std::pair<std::uint64_t, std::string>> differing;
  std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> unreadable;
  std::uint64_t handed_out = 0;
  bool source_ended = false;
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t running = threads;

  auto work = [&] {
    platform::ByteComparer comparer;
    std::vector<EqualPair> taken(kPairsATake);
    std::string sender_path;
    std::string recipient_path;
    for (bool more = true; more && !stopping.load(std::memory_order_relaxed);) {
      std::size_t count = 0;
      std::uint64_t first;
      {
        std::lock_guard<std::mutex> lock(mutex);
        first = handed_out;
        while (count < taken.size() && !source_ended) {
          if (!next(&taken[count])) {
            source_ended = true;
            break;
          }
          ++count;
        }
        handed_out += count;
        more = !source_ended;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (stopping.load(std::memory_order_relaxed)) {
          more = false;
          break;
        }
        begun.fetch_add(1);
        const EqualPair& pair = taken[i];
        sender_path = RecordPath(sender_root, pair.relative);
        recipient_path = RecordPath(recipient_root, pair.relative);
        std::string which;
        std::string err;
        PairOutcome outcome =
            Compare(comparer, sender_path, recipient_path, &bytes_read, &which, &err);
        if (outcome == PairOutcome::kEqual) continue;
        std::lock_guard<std::mutex> lock(mutex);
        if (outcome == PairOutcome::kDiffers) differing.emplace_back(first + i, pair.relative);
        if (outcome == PairOutcome::kUnreadable)
          unreadable.push_back({first + i, {std::move(which), std::move(err)}});
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) all_done.notify_all();
  };
  platform::WorkerPool pool(threads);
  platform::TaskGroup checking;
  if (pool.empty()) {
    running = 1;
    work();  // no thread to be had: the pairs are read here
  } else {
    for (std::size_t i = 0; i < threads; ++i) pool.Post(&checking, work);
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!all_done.wait_for(lock, kProgressInterval, [&] { return running == 0; })) {
      lock.unlock();
      if (stop && stop()) stopping = true;
      if (progress) progress(bytes_read.load(), total);
      lock.lock();
    }
  }
  pool.Wait(&checking, false);

  ContentCheckResult result;
  result.bytes_read = bytes_read.load();
  result.stopped = begun.load() < pairs;
  std::sort(differing.begin(), differing.end());
  std::sort(unreadable.begin(), unreadable.end());
  for (auto& [place, relative] : differing) result.differing.push_back(std::move(relative));
  for (auto& [place, failure] : unreadable) result.unreadable.push_back(std::move(failure));
  if (progress) progress(result.bytes_read, total);
  return result;
}

ContentCheckResult CheckContents(const std::string& sender_root, const std::string& recipient_root,
                                 const std::vector<EqualPair>& pairs, unsigned workers,
                                 const BytesReadSink& progress, const std::function<bool()>& stop) {
  std::uint64_t total = 0;
  for (const EqualPair& pair : pairs) total += pair.sender_size + pair.recipient_size;
  std::size_t at = 0;
  return CheckPairs(
      sender_root, recipient_root,
      [&](EqualPair* pair) {
        if (at == pairs.size()) return false;
        *pair = pairs[at++];
        return true;
      },
      pairs.size(), total, workers, progress, stop);
}

bool CheckEqualPairs(const std::string& sender_catalog, const std::string& sender_root,
                     const std::string& recipient_catalog, const std::string& recipient_root,
                     platform::TimeResolution resolution, unsigned workers,
                     const BytesReadSink& progress, const std::function<bool()>& stop,
                     std::uint64_t* pairs, ContentCheckResult* result) {
  *pairs = 0;
  std::uint64_t total = 0;
  EqualPairWalk counting;
  if (!counting.Open(sender_catalog, sender_root, recipient_catalog, recipient_root, resolution))
    return false;
  for (EqualPair pair; counting.Next(&pair);) {
    ++*pairs;
    total += pair.sender_size + pair.recipient_size;
  }
  if (counting.failed()) return false;
  EqualPairWalk walk;
  if (!walk.Open(sender_catalog, sender_root, recipient_catalog, recipient_root, resolution))
    return false;
  *result = CheckPairs(
      sender_root, recipient_root, [&walk](EqualPair* pair) { return walk.Next(pair); }, *pairs,
      total, workers, progress, stop);
  return !walk.failed();
}
