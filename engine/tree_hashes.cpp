// Reading files below a held root into XXH3-128 hashes on a few threads.
#include "engine/tree_hashes.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>

#include "engine/remote_files.h"
#include "platform/held_directory.h"
#include "platform/ssh_channel.h"
#include "platform/worker_pool.h"

namespace {

constexpr std::size_t kReadPiece = 256 * 1024;

FileHash HashOne(SourceTree& tree, const std::string& relative, std::string* buffer) {
  FileHash hash;
  platform::Descriptor file;
  platform::EntryStatus status;
  std::string shown;
  if (!tree.OpenFile(relative, &file, &status, &shown, &hash.err)) return hash;
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  for (;;) {
    long got = platform::ReadPipe(file.get(), buffer->data(), buffer->size(), &hash.err);
    if (got < 0) {
      hash.err = shown + ": " + hash.err;
      XXH3_freeState(state);
      return hash;
    }
    if (got == 0) break;
    XXH3_128bits_update(state, buffer->data(), static_cast<std::size_t>(got));
  }
  XXH128_hash_t digest = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  hash.read = true;
  hash.low = digest.low64;
  hash.high = digest.high64;
  return hash;
}

}  // namespace

std::vector<FileHash> HashFiles(const std::string& root, const std::vector<std::string>& relatives,
                                unsigned workers, const std::function<bool()>& stop) {
  std::vector<FileHash> hashes(relatives.size());
  platform::HeldDirectory held;
  std::string err;
  if (!platform::HeldDirectory::OpenRoot(root, &held, &err)) {
    for (FileHash& hash : hashes) hash.err = err;
    return hashes;
  }
  std::size_t threads =
      workers == 0 ? platform::WorkersFor(platform::Work::kComparing, relatives.size())
                   : std::min<std::size_t>(workers, std::max<std::size_t>(1, relatives.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  auto work = [&](bool asks) {
    std::string buffer(kReadPiece, '\0');
    // Each worker holds the directory of its last file: the next ones are
    // mostly in the same.
    SourceTree tree;
    std::string open_err;
    tree.Open(root, &open_err);  // the root was opened above: a failure now tells at each file
    for (std::size_t i; !stopped && (i = next++) < relatives.size();) {
      if (asks && stop && stop()) {
        stopped = true;
        break;
      }
      hashes[i] = HashOne(tree, relatives[i], &buffer);
    }
  };
  platform::WorkerPool pool(threads - 1);
  platform::TaskGroup hashing;
  for (std::size_t i = 1; i < threads && !pool.empty(); ++i)
    pool.Post(&hashing, [&work] { work(false); });
  // The calling thread hashes too, and alone asks whether to stop.
  work(true);
  pool.Wait(&hashing, false);
  return hashes;
}
