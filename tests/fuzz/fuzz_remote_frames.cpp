// The remote protocol's readers on any bytes, as a far side that misbehaves
// (or a cut connection) would send them: the frame reader over a pipe, then
// every payload taken apart as its receiver takes it. A frame that was read
// must read back the same once written again. Input: one byte of flags (bit
// 0: the magic comes first), then the stream.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "engine/remote_files.h"
#include "engine/remote_protocol.h"
#include "engine/remote_rules.h"

namespace {

/// Frames read at most from one input: an endless stream of empty frames
/// must not hold the fuzzer.
constexpr int kMostFrames = 4096;

void Texts(PayloadReader& in, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count && !in.bad(); ++i) in.Text();
}

/// Takes `frame` apart field by field as the side it is meant for does.
void Decode(const Frame& frame, ReceivedRules* rules, std::deque<Frame>* pattern_file) {
  PayloadReader in(frame.payload);
  bool there = false;
  switch (frame.type) {
    case FrameType::kHello:
      in.U32();
      break;
    case FrameType::kOpen:
      in.Text();
      in.U8();
      in.U64();
      break;
    case FrameType::kOpened:
      in.U8();
      in.U8();
      in.U8();
      break;
    case FrameType::kRefused:
    case FrameType::kLocked:
    case FrameType::kFileEnd:
      in.U8();
      in.Text();
      break;
    // The removals, versions and moves are read by their own units.
    case FrameType::kRemoveFiles:
    case FrameType::kFilesRemoved:
    case FrameType::kListFileFree:
    case FrameType::kFileFree:
    case FrameType::kRemoveDirectories:
    case FrameType::kDirectoriesRemoved:
    case FrameType::kHasDirectories:
    case FrameType::kHeldDirectories:
    case FrameType::kEmpty:
    case FrameType::kEmptied:
    case FrameType::kVersions:
    case FrameType::kVersionsOpened:
    case FrameType::kVersionsKept:
    case FrameType::kKeptCount:
    case FrameType::kPrune:
    case FrameType::kPruned:
    case FrameType::kRename:
    case FrameType::kCopyWithin:
    case FrameType::kLock:
    case FrameType::kFlush:
    case FrameType::kFlushed:
    case FrameType::kBye:
    case FrameType::kPatternFile:
    case FrameType::kCatalogData:
    case FrameType::kFileData:
      break;
    case FrameType::kCatalog:
      in.U8();
      break;
    case FrameType::kCatalogEnd: {
      in.U32();
      in.U8();
      Texts(in, in.U32());
      std::uint32_t fill_ended = in.U32();
      for (std::uint32_t i = 0; i < fill_ended && !in.bad(); ++i) {
        in.U64();
        in.Text();
      }
      break;
    }
    case FrameType::kEvent:
      in.U8();
      in.U8();
      in.Text();
      in.Text();
      break;
    case FrameType::kMessage:
      in.Text();
      in.Text();
      break;
    case FrameType::kFileBegin:
      ReadFileBegin(frame.payload);
      break;
    case FrameType::kGet:
      in.U64();
      in.Text();
      in.U8();
      break;
    case FrameType::kResult:
      in.U64();
      in.U8();
      in.U8();
      in.Text();
      break;
    case FrameType::kHash:
      Texts(in, in.U32());
      break;
    case FrameType::kHashed: {
      std::uint32_t count = in.U32();
      for (std::uint32_t i = 0; i < count && !in.bad(); ++i) {
        in.U8();
        in.U64();
        in.U64();
        in.Text();
      }
      break;
    }
    case FrameType::kPatternFileIs:
      pattern_file->push_back(frame);
      break;
    case FrameType::kRules:
      rules->Take(frame.payload);
      break;
    case FrameType::kGuard:
      // The far side's answer looks at the file system: only the path is read.
      in.Text();
      break;
    case FrameType::kGuarded:
      ReadGuardAnswer(frame.payload, &there);
      break;
  }
}

/// `frame` written by the writer and read by the reader again.
void ExpectRoundTrip(const Frame& frame) {
  int fds[2];
  if (pipe(fds) != 0) return;
  FrameWriter writer(fds[1]);
  bool written = writer.Write(frame.type, frame.payload) && writer.Flush();
  close(fds[1]);
  FrameReader reader(fds[0]);
  Frame again;
  bool read = reader.Read(&again);
  close(fds[0]);
  if (!written || !read || again.type != frame.type || again.payload != frame.payload) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool magic_first = (data[0] & 1) != 0;
  ++data;
  --size;
  int fds[2];
  if (pipe(fds) != 0) return 0;
  // The inputs are far smaller than a pipe holds: the write never waits.
  if (write(fds[1], data, size) != static_cast<ssize_t>(size)) abort();
  close(fds[1]);
  FrameReader reader(fds[0]);
  if (magic_first) {
    std::string magic;
    if (!reader.ReadRaw(kProtocolMagic.size(), &magic)) {
      close(fds[0]);
      return 0;
    }
  }
  ReceivedRules rules;
  std::deque<Frame> pattern_file;
  Frame frame;
  for (int frames = 0; frames < kMostFrames && reader.Read(&frame); ++frames) {
    if (!KnownFrameType(static_cast<std::uint8_t>(frame.type))) abort();
    if (frame.payload.size() > kMaxPayload) abort();
    reader.HasFrame();
    ExpectRoundTrip(frame);
    Decode(frame, &rules, &pattern_file);
  }
  close(fds[0]);
  // Whatever rules came, matching stays sound.
  rules.rules().ExcludingPath("a/b/c.txt", false);
  rules.rules().ExcludingPath("a/b", true);
  TrustedFile file;
  ReceivePatternFile(
      [&pattern_file](Frame* next) {
        if (pattern_file.empty()) return false;
        *next = std::move(pattern_file.front());
        pattern_file.pop_front();
        return true;
      },
      &file);
  return 0;
}
