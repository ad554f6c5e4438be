// Reading each copy back and comparing it with its source, for xcopy's /V.
#include "tools/copy_verify.h"

#include <algorithm>
#include <vector>

#include "platform/byte_compare.h"
#include "platform/path.h"
#include "platform/worker_pool.h"
#include "tools/stop_signals.h"

namespace tools {

using platform::Descriptor;
using platform::EntryStatus;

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
  // The sizes are the same, as the opens found them: reading that much of
  // each, and no more, compares the two.
  switch (comparer_.Compare(source, copy, a.size)) {
    case platform::Compared::kEqual:
      return true;
    case platform::Compared::kDiffers:
      return failure("the copy differs from its source");
    case platform::Compared::kFirstUnreadable:
    case platform::Compared::kSecondUnreadable:
      return failure("read error");
  }
  return failure("read error");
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
