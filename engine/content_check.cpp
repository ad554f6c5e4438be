// Pairs of equal catalog records, and the byte-for-byte check of each pair
// on a set of worker threads.

#include "engine/content_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/catalog_compare.h"
#include "engine/catalog_record.h"
#include "engine/loaded_catalog.h"
#include "platform/byte_compare.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/worker_pool.h"

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(200);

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

bool FindEqualPairs(const std::string& sender_catalog, std::string_view sender_root,
                    const std::string& recipient_catalog, std::string_view recipient_root,
                    platform::TimeResolution resolution, std::vector<EqualPair>* pairs) {
  pairs->clear();
  LoadedCatalog sender;
  LoadedCatalog recipient;
  if (!sender.Load(sender_catalog, sender_root) ||
      !recipient.Load(recipient_catalog, recipient_root))
    return false;
  for (const LoadedCatalog::Record& record : sender.records()) {
    const LoadedCatalog::Record* other = recipient.Find(record.relative);
    if (!other) continue;
    if (TimesDiffer(resolution, record.date, record.time, other->date, other->time)) continue;
    pairs->push_back(
        {std::string(record.relative), LeadingNumber(record.size), LeadingNumber(other->size)});
  }
  return true;
}

ContentCheckResult CheckContents(const std::string& sender_root, const std::string& recipient_root,
                                 const std::vector<EqualPair>& pairs, unsigned workers,
                                 const BytesReadSink& progress, const std::function<bool()>& stop) {
  std::size_t threads =
      workers == kWorkersForThisMachine
          ? platform::WorkersFor(platform::Work::kComparing, pairs.size())
          : std::min<std::size_t>(workers, std::max<std::size_t>(1, pairs.size()));
  std::uint64_t total = 0;
  for (const EqualPair& pair : pairs) total += pair.sender_size + pair.recipient_size;

  std::vector<PairOutcome> outcomes(pairs.size(), PairOutcome::kEqual);
  std::vector<std::pair<std::string, std::string>> failures(pairs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> handed_out{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t running = threads;

  auto work = [&] {
    platform::ByteComparer comparer;
    for (;;) {
      if (stopping.load(std::memory_order_relaxed)) break;
      std::size_t i = next.fetch_add(1);
      if (i >= pairs.size()) break;
      handed_out.fetch_add(1);
      std::string which;
      std::string err;
      outcomes[i] =
          Compare(comparer, RecordPath(sender_root, pairs[i].relative),
                  RecordPath(recipient_root, pairs[i].relative), &bytes_read, &which, &err);
      if (outcomes[i] == PairOutcome::kUnreadable) failures[i] = {which, err};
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
  result.stopped = handed_out.load() < pairs.size();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (outcomes[i] == PairOutcome::kDiffers) result.differing.push_back(pairs[i].relative);
    if (outcomes[i] == PairOutcome::kUnreadable) result.unreadable.push_back(failures[i]);
  }
  if (progress) progress(result.bytes_read, total);
  return result;
}
