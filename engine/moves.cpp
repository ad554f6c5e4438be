// Finding moved files by size, time and content, and renaming within the
// recipient's tree.
#include "engine/moves.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "engine/catalog_compare.h"
#include "engine/catalog_record.h"
#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/loaded_catalog.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

constexpr std::size_t kHashChunk = 256 * 1024;
/// Reading waits on the disk more than it computes.
constexpr unsigned kLeastHashWorkers = 4;
/// Up to this many renames, each directory is flushed on its own.
constexpr std::size_t kFlushEachBelow = 16;

bool IsBelow(std::string_view relative, const std::vector<std::string>& directories) {
  for (const std::string& d : directories) {
    if (relative.size() > d.size() && relative.compare(0, d.size(), d) == 0 &&
        relative[d.size()] == platform::kPathSeparator)
      return true;
  }
  return false;
}

/// One file of a candidate pair, with its hash once read.
struct Side {
  const LoadedCatalog::Record* record;
  std::string path;
  std::uint64_t hash[2] = {0, 0};
  bool read = false;
  std::vector<std::size_t> partners{};  ///< candidates of the other side
  bool far = false;                     ///< on another machine: hashed there
};

/// Reads the hashes of `sides` on a few threads; false once stopped.
bool HashAll(std::vector<Side*>& sides, const std::function<bool()>& stop) {
  unsigned workers = std::max(kLeastHashWorkers, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, sides.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  // The calling thread reads too, and asks for a stop between its files.
  auto work = [&](bool asks) {
    for (;;) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (asks && stop && stop()) {
        stopped = true;
        return;
      }
      std::size_t at = next.fetch_add(1);
      if (at >= sides.size()) return;
      Side& side = *sides[at];
      side.read = HashFile(side.path, side.hash);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work, false);
  work(true);
  for (std::thread& thread : threads) thread.join();
  return !stopped;
}

bool SameHash(const Side& a, const Side& b) {
  return a.read && b.read && a.hash[0] == b.hash[0] && a.hash[1] == b.hash[1];
}

}  // namespace

bool HashFile(const std::string& path, std::uint64_t hash[2]) {
  platform::File file;
  if (!file.OpenForReading(path, nullptr)) return false;
  XXH3_state_t* state = XXH3_createState();
  if (!state) return false;
  XXH3_128bits_reset(state);
  std::vector<char> buffer(kHashChunk);
  bool read = true;
  for (;;) {
    long n = file.Read(buffer.data(), buffer.size());
    if (n < 0) read = false;
    if (n <= 0) break;
    XXH3_128bits_update(state, buffer.data(), static_cast<std::size_t>(n));
  }
  XXH128_hash_t digest = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  hash[0] = digest.low64;
  hash[1] = digest.high64;
  return read;
}

void FoundMoves::Add(std::string to, std::string from) {
  from_.emplace(std::move(to), std::move(from));
}

const std::string* FoundMoves::From(std::string_view to) const {
  auto found = from_.find(std::string(to));
  return found == from_.end() ? nullptr : &found->second;
}

void FoundMoves::Take(std::string_view to) {
  if (const std::string* from = From(to)) taken_.insert(*from);
}

bool FindMoves(const MoveSearch& search, FoundMoves* moves) {
  LoadedCatalog sender;
  LoadedCatalog recipient;
  if (!sender.Load(search.sender_catalog, search.sender_root) ||
      !recipient.Load(search.recipient_catalog, search.recipient_root))
    return false;
  // The files only one side has, by their size and day, and their time
  // where times are exact: a move keeps them, and a big tree of files of
  // one size is then not paired all with all. An empty file saves nothing.
  auto key = [&search](const LoadedCatalog::Record& record) {
    std::string key(record.size);
    key += record.date;
    if (search.resolution == platform::TimeResolution::kExact) key += record.time;
    return key;
  };
  std::map<std::string, std::vector<Side>> senders;
  std::map<std::string, std::vector<Side>> recipients;
  for (const LoadedCatalog::Record& record : sender.records()) {
    if (recipient.Find(record.relative) || IsBelow(record.relative, search.unlisted_recipient) ||
        LeadingNumber(record.size) == 0 || !platform::StaysInsideTree(record.relative))
      continue;
    Side side{&record, platform::JoinPath(search.sender_root, record.relative)};
    side.far = search.far == MoveSearch::Far::kSender;
    senders[key(record)].push_back(std::move(side));
  }
  for (const LoadedCatalog::Record& record : recipient.records()) {
    // What the mirror would never remove is never moved away either.
    if (sender.Find(record.relative) || !senders.count(key(record)) ||
        record.relative == kPatternFileName || IsBelow(record.relative, search.unlisted_sender) ||
        !platform::StaysInsideTree(record.relative))
      continue;
    Side side{&record, platform::JoinPath(search.recipient_root, record.relative)};
    side.far = search.far == MoveSearch::Far::kRecipient;
    recipients[key(record)].push_back(std::move(side));
  }
  // Candidates by time; only they are read.
  std::vector<Side*> to_read;
  for (auto& [size, news] : senders) {
    auto olds = recipients.find(size);
    if (olds == recipients.end()) continue;
    for (std::size_t s = 0; s < news.size(); ++s) {
      for (std::size_t r = 0; r < olds->second.size(); ++r) {
        const LoadedCatalog::Record& a = *news[s].record;
        const LoadedCatalog::Record& b = *olds->second[r].record;
        if (TimesDiffer(search.resolution, a.date, a.time, b.date, b.time)) continue;
        news[s].partners.push_back(r);
        olds->second[r].partners.push_back(s);
      }
    }
    for (Side& side : news)
      if (!side.partners.empty()) to_read.push_back(&side);
    for (Side& side : olds->second)
      if (!side.partners.empty()) to_read.push_back(&side);
  }
  if (to_read.empty()) return true;
  // The far side hashes its files on its own cores while this one hashes its.
  std::vector<Side*> far;
  if (search.far != MoveSearch::Far::kNone) {
    std::vector<Side*> near;
    for (Side* side : to_read) (side->far ? far : near).push_back(side);
    to_read.swap(near);
    std::vector<std::string> relatives;
    for (const Side* side : far) relatives.emplace_back(side->record->relative);
    search.request_far_hashes(relatives);
  }
  bool hashed = HashAll(to_read, search.stop);
  if (!far.empty()) {
    auto answers = search.receive_far_hashes(far.size());
    for (std::size_t i = 0; i < far.size() && i < answers.size(); ++i) {
      far[i]->read = answers[i].first;
      far[i]->hash[0] = answers[i].second.first;
      far[i]->hash[1] = answers[i].second.second;
    }
  }
  if (!hashed) return true;
  // A pair is a move where each is the other's only partner of equal bytes.
  for (auto& [size, news] : senders) {
    auto olds = recipients.find(size);
    if (olds == recipients.end()) continue;
    auto only_partner = [](const Side& side, const std::vector<Side>& others, std::size_t* which) {
      std::size_t equal = 0;
      for (std::size_t other : side.partners) {
        if (!SameHash(side, others[other])) continue;
        *which = other;
        ++equal;
      }
      return equal == 1;
    };
    for (std::size_t s = 0; s < news.size(); ++s) {
      std::size_t r = 0;
      std::size_t back = 0;
      if (!only_partner(news[s], olds->second, &r)) continue;
      if (!only_partner(olds->second[r], news, &back) || back != s) continue;
      moves->Add(std::string(news[s].record->relative),
                 std::string(olds->second[r].record->relative));
    }
  }
  return true;
}

bool RecipientRenames::Reach(std::string_view directory, bool create, platform::HeldDirectory* held,
                             std::string* err) {
  if (!held_root_.valid() && !platform::HeldDirectory::OpenRoot(root_, &held_root_, err))
    return false;
  if (directory.empty()) return platform::HeldDirectory::OpenRoot(root_, held, err);
  return held_root_.OpenBelow(directory, create, held, err);
}

bool RecipientRenames::Rename(std::string_view from, std::string_view to, std::string* err) {
  if (!platform::StaysInsideTree(from) || !platform::StaysInsideTree(to)) {
    *err = "path leaves the entry's directory";
    return false;
  }
  auto parent = [](std::string_view relative) {
    return relative.find(platform::kPathSeparator) == std::string_view::npos
               ? std::string_view()
               : platform::ParentPath(relative);
  };
  platform::HeldDirectory source;
  platform::HeldDirectory target;
  if (!Reach(parent(from), false, &source, err) || !Reach(parent(to), true, &target, err))
    return false;
  std::string_view name = platform::LastName(to);
  platform::EntryStatus status;
  if (!target.Status(name, &status, err)) return false;
  if (status.kind != platform::EntryKind::kMissing) {
    // Something came to lie there since the scan: it goes only into the
    // versions, never lost.
    if (!keeper_) {
      *err = target.Shown(name) + ": a file came to lie there since the scan";
      return false;
    }
    if (!keeper_->BeforeReplace(target, name, err)) return false;
  }
  if (!source.MoveTo(platform::LastName(from), target, name, err)) return false;
  // The directories of the first few renames are flushed one by one at the
  // end; beyond those, the file system is, once: a flush of each directory
  // would cost a disk's round trip per rename.
  if (++renamed_ <= kFlushEachBelow) {
    touched_.emplace(std::string(parent(from)), std::move(source));
    touched_.emplace(std::string(parent(to)), std::move(target));
  }
  return true;
}

void RecipientRenames::Sync() {
  // The renames are made whatever this says: a failure here is none of theirs.
  if (renamed_ > kFlushEachBelow) {
    if (held_root_.valid()) held_root_.SyncFileSystem(nullptr);
  } else {
    for (auto& [relative, held] : touched_) held.Sync(nullptr);
  }
  touched_.clear();
  renamed_ = 0;
}
