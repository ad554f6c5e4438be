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

/// Lands streamed copies below one root. A copy is written into a fresh
/// staging file beside its target (reached level by level from the held
/// root, no link followed below it); a batch is flushed with one syncfs,
/// then renamed over its targets, and their directories flushed. Whenever
/// the process or the machine stops, every target holds its old or its new
/// content; staged files that never landed are removed by the destructor,
/// or by the next run that holds the lock.
class StreamLanding {
 public:
  static constexpr std::size_t kMaxBatchFiles = 1024;
  static constexpr std::uint64_t kMaxBatchBytes = std::uint64_t{64} << 20;

  StreamLanding();
  ~StreamLanding();
  StreamLanding(const StreamLanding&) = delete;
  StreamLanding& operator=(const StreamLanding&) = delete;

  /// Holds the root the copies land below.
  bool Open(const std::string& root, std::string* err);
  /// Asked before a copy replaces a file (kept versions); it must outlive
  /// the landing. nullptr, the default, asks nobody.
  void set_keeper(ReplaceKeeper* keeper) { keeper_ = keeper; }

  /// Starts the copy `tag` to `relative` (no "..", no leading '/'), with
  /// these permission bits and times; `make_directories` makes the missing
  /// levels. False when it cannot start: its outcome is then waiting.
  bool Begin(std::uint64_t tag, std::string_view relative, bool make_directories,
             std::uint32_t permissions, const FileTime& access, const FileTime& modification);
  /// The next bytes of the copy begun last; a failure is kept for its outcome.
  void Write(std::string_view bytes);
  /// The copy begun last is complete (`whole`) or was given up by the sender
  /// with `reason`. A full batch lands here.
  void End(bool whole, const std::string& reason);
  /// Counts the copy `tag` as failed with `reason`, in its place in the order.
  void Refuse(std::uint64_t tag, std::string reason);
  /// Lands everything staged.
  void Flush();

  /// The outcomes since the last call, in the order the copies were begun.
  std::vector<LandedCopy> TakeOutcomes();

 private:
  struct Pending;
  void Fail(std::string reason);
  void LandBatch();

  ReplaceKeeper* keeper_ = nullptr;
  std::shared_ptr<HeldDirectory> root_;
  std::string last_below_;
  std::shared_ptr<HeldDirectory> last_directory_;
  std::unique_ptr<Pending> current_;
  std::vector<std::unique_ptr<Pending>> batch_;
  std::uint64_t batch_bytes_ = 0;
  std::vector<LandedCopy> outcomes_;
  /// Directories whose leftovers were looked for, by their relative path.
  std::vector<std::string> cleared_;
};

}  // namespace platform
