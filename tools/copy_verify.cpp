// Reading each copy back and comparing it with its source, for xcopy's /V.
#include "tools/copy_verify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/path.h"
#include "platform/worker_pool.h"
#include "tools/stop_signals.h"

namespace tools {
namespace {

using platform::Descriptor;
using platform::EntryStatus;

/// Reads until `size` bytes are in or the file ends; the count, -1 on failure.
long ReadFull(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace

bool CopyVerifier::Reach(std::string_view directory, std::string* err) {
  if (reached_ && directory == directory_) return true;
  reached_ = false;
  if (!source_root_.OpenBelow(directory, false, &source_, err) ||
      !target_root_.OpenBelow(directory, false, &target_, err))
    return false;
  directory_ = std::string(directory);
  reached_ = true;
  return true;
}

bool CopyVerifier::Same(std::string_view relative, bool source_is_link, std::string* err) {
  std::string_view directory = platform::ParentPath(relative);
  std::string name(platform::LastName(relative));
  if (!Reach(directory, err)) return false;

  auto failure = [&](const char* what) {
    *err = target_.Shown(name) + ": verify: " + what;
    return false;
  };
  Descriptor source;
  Descriptor copy;
  EntryStatus a;
  EntryStatus b;
  // The source as the copier opened it: a listed link followed as it allows.
  bool opened = source_is_link ? source_.OpenListedFile(name, &source, &a, err)
                               : source_.OpenFile(name, &source, &a, err);
  if (!opened || !target_.OpenFile(name, &copy, &b, err)) return false;
  if (a.size != b.size) return failure("the copy differs from its source");
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  thread_local std::vector<char> x(kChunk);
  thread_local std::vector<char> y(kChunk);
  // The sizes are the same, as the opens found them: reading that much of
  // each, and no more, compares the two.
  for (std::uint64_t left = a.size; left > 0;) {
    std::size_t want = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    long n = ReadFull(source.get(), x.data(), want);
    long m = ReadFull(copy.get(), y.data(), want);
    if (n < 0 || m < 0) return failure("read error");
    if (n != m || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0)
      return failure("the copy differs from its source");
    if (n < static_cast<long>(want)) return failure("the copy differs from its source");
    left -= static_cast<std::uint64_t>(n);
  }
  return true;
}

void VerifyCopies(const platform::HeldDirectory& source_root,
                  const platform::HeldDirectory& target_root, std::vector<CopyToVerify>* copies) {
  // No more workers than keep each busy for a while.
  constexpr std::size_t kCopiesPerWorker = 256;
  std::size_t parts =
      platform::WorkersFor(platform::Work::kReadingBack, copies->size() / kCopiesPerWorker);
  // Each part is a run of copies in the walk's order, so that one directory
  // pair serves many of them.
  auto verify_part = [&](std::size_t part) {
    CopyVerifier verifier(source_root, target_root);
    std::size_t begin = copies->size() * part / parts;
    std::size_t end = copies->size() * (part + 1) / parts;
    for (std::size_t i = begin; i < end && StopSignal() == 0; ++i) {
      CopyToVerify& copy = (*copies)[i];
      copy.same = verifier.Same(copy.relative, copy.source_is_link, &copy.err);
      copy.read = true;
    }
  };
  if (parts == 1) return verify_part(0);
  platform::WorkerPool pool(parts);
  platform::TaskGroup reading;
  if (pool.empty()) {
    // No thread to be had: the parts run here.
    for (std::size_t part = 0; part < parts; ++part) verify_part(part);
    return;
  }
  for (std::size_t part = 0; part < parts; ++part)
    pool.Post(&reading, [&verify_part, part] { verify_part(part); });
  pool.Wait(&reading, false);
}

}  // namespace tools
