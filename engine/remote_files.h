// A file's way over the remote protocol, the same on either side: opened
// below the tree's held root, sent as begin, data and end frames, and its
// begin frame read back for the landing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/remote_protocol.h"
#include "platform/descriptor.h"
#include "platform/held_directory.h"
#include "platform/stream_landing.h"

/// Sends one frame; false once the other side is gone.
using FrameSink = std::function<bool(FrameType type, std::string_view payload)>;

/// Opens the regular file `relative` below `root` as a copy's source, no
/// link followed on the way; `shown` gets its path for messages.
bool OpenBelowRoot(const platform::HeldDirectory& root, std::string_view relative,
                   platform::Descriptor* file, platform::EntryStatus* status, std::string* shown,
                   std::string* err);

/// A copy's sources below one held root, read as OpenBelowRoot reads them;
/// the directory of the last one is held on, as the copies of a pass come
/// directory by directory.
class SourceTree {
 public:
  /// Holds `root` itself.
  bool Open(const std::string& root, std::string* err) {
    return platform::HeldDirectory::OpenRoot(root, &root_, err);
  }
  bool valid() const { return root_.valid(); }
  bool OpenFile(std::string_view relative, platform::Descriptor* file,
                platform::EntryStatus* status, std::string* shown, std::string* err);

 private:
  platform::HeldDirectory root_;
  std::string last_below_;
  platform::HeldDirectory last_;
  bool holds_last_ = false;
};

/// Sends the open `file` as the copy `tag` to `relative`: its begin frame
/// (mode, times, size), its bytes, and its end, which tells a failed read.
void SendFile(std::uint64_t tag, std::string_view relative, bool make_directories,
              const platform::Descriptor& file, const platform::EntryStatus& status,
              const std::string& shown, const FrameSink& send);

/// A file begin frame as read.
struct FileBegin {
  std::uint64_t tag = 0;
  std::string relative;
  bool make_directories = false;
  std::uint32_t mode = 0;
  platform::FileTime access;
  platform::FileTime modification;
};
FileBegin ReadFileBegin(std::string_view payload);

/// A result frame's payload.
std::string ResultPayload(std::uint64_t tag, bool landed, bool existed, std::string_view reason);

/// Lands a copy of the file `from` below `root` at `to` through `landing`
/// as if it had been streamed: a copy within one tree. A file that cannot
/// be opened is refused in its place.
void LandOwnFile(platform::StreamLanding& landing, const platform::HeldDirectory& root,
                 std::string_view from, std::string_view to, bool make_directories,
                 std::uint64_t tag);
