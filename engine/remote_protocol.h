// The frames that velmar-cli and `velmar-cli serve` on another machine
// exchange over the transport's two pipes (docs/protocol.md).
//
// A frame: its type (1 byte), its payload's length (4 bytes, little-endian,
// at most kMaxPayload) and the payload. Numbers in a payload are
// little-endian, texts a 4-byte length and their bytes: paths travel as the
// bytes they are, never through a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Raised whenever the frames change in a way the other side must know.
inline constexpr std::uint32_t kProtocolVersion = 2;
/// The first bytes the serving side writes: output of a login script before
/// them tells an unclean shell from a wrong program.
inline constexpr std::string_view kProtocolMagic = "VELMAR-SERVE";
inline constexpr std::size_t kMaxPayload = std::size_t{1} << 20;
/// Paths a kHash frame holds at most: its answer fits a frame too.
inline constexpr std::size_t kHashesPerFrame = 2048;

enum class FrameType : std::uint8_t {
  kHello = 1,    ///< magic, version (both ways, the serving side first)
  kOpen,         ///< root, role (0 sender, 1 recipient), bandwidth (bytes/s, 0 none)
  kOpened,       ///< time resolution (0 exact, 1 two seconds), pattern file, versions folder
  kRefused,      ///< why (0 missing, 1 not a directory, 2 not allowed), text
  kLock,         ///< take the run lock on the root
  kLocked,       ///< result (0 taken, 1 busy, 2 failed), text
  kCatalog,      ///< subdirectories (0/1)
  kCatalogData,  ///< zstd-compressed records, a piece
  kCatalogEnd,   ///< count, closed (0/1), gap directories (count, texts)
  kEvent,        ///< a scan's event: action, operation, path, reason
  kMessage,      ///< a message the scan showed: text, caption
  kFileBegin,    ///< tag, relative, make directories, mode, atime s/ns, mtime s/ns, size
  kFileData,     ///< bytes of the file begun last
  kFileEnd,      ///< whole (0/1), reason
  kGet,          ///< tag, relative: send this file
  kResult,       ///< tag, landed (0/1), existed (0/1), reason
  kFlush,        ///< land all; answered by kFlushed after the last kResult
  kFlushed,
  kBye,     ///< the run is over
  kHash,    ///< u32 n, n texts: hash these files (XXH3-128), answered by one kHashed
  kHashed,  ///< u32 n, n times (u8 read, u64 low, u64 high, text why not)

  // The removals on the side that holds the recipient; each frame is
  // answered by one, its files reported as kEvent frames before it.
  kRemoveFiles = 40,        ///< u32 n, n texts: a mirror's files to remove
  kFilesRemoved = 41,       ///< u32 removed, u32 failed, text first failed, u8 stopped, u32 kept
  kListFileFree = 42,       ///< list the directories that hold no file
  kFileFree = 43,           ///< u8 last, u32 n, n texts (a directory after those below it)
  kRemoveDirectories = 44,  ///< u32 n, n texts, the deepest first: remove each that is empty
  kDirectoriesRemoved = 45,
  kHasDirectories = 46,   ///< u32 n, n texts: which does the tree hold?
  kHeldDirectories = 47,  ///< u32 n, n u8
  kEmpty = 48,            ///< run the deletion program on the tree (delete-and-copy-all)
  kEmptied = 49,          ///< u8 emptied well, u8 program ran, u32 entries removed
  // The recipient's kept versions.
  kVersions = 50,        ///< open the versions folder for this run
  kVersionsOpened = 51,  ///< u8 the run may go on, u8 on, u8 the setting file's mirror
  kVersionsKept = 52,    ///< how many were kept so far?
  kKeptCount = 53,       ///< u32 kept, text the run's folder
  kPrune = 54,           ///< remove the oldest runs' folders beyond the keep count
  kPruned = 55,          ///< u8 done, u32 folders removed, text why not
  // Moved files, carried out on the side that holds the recipient.
  kRename = 56,      ///< u64 tag, text from, text to: answered by a kResult at once
  kCopyWithin = 57,  ///< u64 tag, text from, text to, u8 make directories: lands as a copy

  // A run's rules and checks on the side that holds the tree (engine/remote_rules.h).
  kPatternFile = 60,    ///< look at the root's pattern file, answered by kPatternFileIs
  kPatternFileIs = 61,  ///< trust, owner, reason, more (0/1), a piece of its text
  kRules = 62,          ///< kind (0 lines, 1 pattern), source, more (0/1), a piece: the next scan's
  kGuard = 63,          ///< path: a guard file, answered by kGuarded
  kGuarded = 64,        ///< 0 nothing there, 1 something other than a directory

  // Delete-and-copy-all's preview of a far recipient: its rules are applied
  // by the near side, in the order of a local run's.
  kWholeCatalog = 90,  ///< as kCatalog, every entry: no rule leaves one out
};

/// A type one of the frames has: the reader refuses any other.
bool KnownFrameType(std::uint8_t type);

/// A payload being built.
class PayloadWriter {
 public:
  PayloadWriter& U8(std::uint8_t value);
  PayloadWriter& U32(std::uint32_t value);
  PayloadWriter& U64(std::uint64_t value);
  PayloadWriter& Text(std::string_view text);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

/// A payload read field by field; a short payload reads as zeros and sets
/// `bad()`.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t U8();
  std::uint32_t U32();
  std::uint64_t U64();
  std::string Text();
  bool bad() const { return bad_; }

 private:
  std::string_view Take(std::size_t size);
  std::string_view bytes_;
  bool bad_ = false;
};

struct Frame {
  FrameType type = FrameType::kBye;
  std::string payload;
};

/// Writes frames to a descriptor, buffered; at most `rate` bytes a second
/// when a limit is set (--bwlimit).
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}
  void set_rate(std::uint64_t bytes_per_second) { rate_ = bytes_per_second; }
  /// False once the other side is gone.
  bool Write(FrameType type, std::string_view payload = {});
  bool Flush();
  bool failed() const { return failed_; }

 private:
  bool WriteOut(std::string_view bytes);
  int fd_;
  std::string buffer_;
  bool failed_ = false;
  std::uint64_t rate_ = 0;
  std::uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point start_{};
};

/// Reads frames from a descriptor.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  /// False at the end of the stream or on a frame that breaks the rules.
  bool Read(Frame* frame);
  /// A whole frame is read already: Read will not wait.
  bool HasFrame() const;
  /// Reads exactly `size` raw bytes (the magic before the first frame).
  bool ReadRaw(std::size_t size, std::string* bytes);
  /// Why the last Read failed: empty at a clean end.
  const std::string& error() const { return error_; }

 private:
  bool Fill(std::size_t size);
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::string error_;
};
