// Copies whose bytes arrive from a stream (another machine's velmar-cli)
// rather than from a file: staged, flushed and landed as the copier lands
// its own, in batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copier.h"
#include "platform/held_directory.h"

namespace platform {

/// How a streamed copy ended.
struct LandedCopy {
  std::uint64_t tag = 0;
  bool landed = false;
  bool existed = false;  ///< a file was replaced (not created)
  std::string reason;    ///< why it failed, in the system's words
};

/// Lands streamed copies below one root, as the copier lands its own
/// (platform/posix/copy_batch, landing): a small copy's bytes are held until
/// it ends, then written into a fresh staging file beside its target by a
/// worker (reached level by level from the held root, no link followed
/// below it); a large one is written as it comes. A full batch is flushed
/// (one syncfs a file system) and renamed over its targets on a thread of
/// its own while the next batch is staged; the renames are made durable
/// once all is landed. Whenever the process or the machine stops, every
/// target holds its old or its new content; staged files that never landed
/// are removed by the destructor, or by the next run that holds the lock.
class StreamLanding {
 public:
  static constexpr std::size_t kMaxBatchFiles = 1024;
  static constexpr std::uint64_t kMaxBatchBytes = std::uint64_t{64} << 20;

  /// `workers` 0: as many as WorkersFor(Work::kCopying) gives.
  explicit StreamLanding(std::size_t workers = 0);
  ~StreamLanding();
  StreamLanding(const StreamLanding&) = delete;
  StreamLanding& operator=(const StreamLanding&) = delete;

  /// Holds the root the copies land below.
  bool Open(const std::string& root, std::string* err);
  /// Asked before a copy replaces a file (kept versions), before the first
  /// copy begins; it must outlive the landing. nullptr, the default, asks
  /// nobody. A batch with a keeper lands on the thread that takes the
  /// outcomes, as the keeper reports there.
  void set_keeper(ReplaceKeeper* keeper);

  /// Starts the copy `tag` to `relative` (no "..", no leading '/'), with
  /// these permission bits and times; `make_directories` makes the missing
  /// levels. False when it cannot start: its outcome is then waiting.
  bool Begin(std::uint64_t tag, std::string_view relative, bool make_directories,
             std::uint32_t permissions, const FileTime& access, const FileTime& modification);
  /// The next bytes of the copy begun last; a failure is kept for its outcome.
  void Write(std::string_view bytes);
  /// The copy begun last is complete (`whole`) or was given up by the sender
  /// with `reason`.
  void End(bool whole, const std::string& reason);
  /// Counts the copy `tag` as failed with `reason`, in its place in the order.
  void Refuse(std::uint64_t tag, std::string reason);
  /// Lands everything staged and makes the renames durable.
  void Flush();

  /// The outcomes known since the last call, in the order the copies were
  /// begun; each copy's comes once its batch has landed.
  std::vector<LandedCopy> TakeOutcomes();
  /// Copies begun whose outcome has not been taken yet.
  std::size_t waiting() const;
  /// Waits until input waits on `fd` or an outcome is there to be taken.
  void WaitForInputOrOutcome(int fd);

 private:
  struct Pipeline;
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace platform
