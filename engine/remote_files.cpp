// Sending a file over the protocol and reading its begin frame back.
#include "engine/remote_files.h"

#include <algorithm>

#include "platform/path.h"
#include "platform/ssh_channel.h"

namespace {

// Turns an open file into a begin frame, data frames and an end frame, and decodes the begin frame
// for whoever lands it. Sources are opened in two steps, first the parent directory below the held
// root, then the name within it. LandOwnFile joins both halves in one process by passing SendFile
// a sink that feeds the landing directly. Writers and readers of a payload share no field names,
// so their field order must stay the same.
constexpr std::size_t kDataPiece = 256 * 1024;

// Seconds before 1970 survive the unsigned field: -1 travels as all one bits and GetTime casts it
// back to -1.
void PutTime(PayloadWriter& out, const platform::FileTime& time) {
  out.U64(static_cast<std::uint64_t>(time.seconds))
      .U32(static_cast<std::uint32_t>(time.nanoseconds));
}

platform::FileTime GetTime(PayloadReader& in) {
  platform::FileTime time;
  time.seconds = static_cast<std::int64_t>(in.U64());
  time.nanoseconds = in.U32();
  return time;
}

}  // namespace

bool OpenBelowRoot(const platform::HeldDirectory& root, std::string_view relative,
                   platform::Descriptor* file, platform::EntryStatus* status, std::string* shown,
                   std::string* err) {
  *shown = root.Shown(relative);
  // "a/b/c" opens "a/b" and then "c" in it; a name without a separator is opened in the root
  // itself.
  std::size_t cut = relative.rfind(platform::kPathSeparator);
  if (cut == std::string_view::npos) return root.OpenListedFile(relative, file, status, err);
  platform::HeldDirectory parent;
  if (!root.OpenBelow(relative.substr(0, cut), false, &parent, err)) return false;
  return parent.OpenListedFile(relative.substr(cut + 1), file, status, err);
}

bool SourceTree::OpenFile(std::string_view relative, platform::Descriptor* file,
                          platform::EntryStatus* status, std::string* shown, std::string* err) {
  std::size_t cut = relative.rfind(platform::kPathSeparator);
  if (cut == std::string_view::npos)
    return OpenBelowRoot(root_, relative, file, status, shown, err);
  *shown = root_.Shown(relative);
  std::string_view below = relative.substr(0, cut);
  if (!holds_last_ || below != last_below_) {
    // Cleared before the open, so that after a failure the next call opens the directory again
    // instead of trusting last_ under the old name.
    holds_last_ = false;
    if (!root_.OpenBelow(below, false, &last_, err)) return false;
    last_below_ = std::string(below);
    holds_last_ = true;
  }
  return last_.OpenListedFile(relative.substr(cut + 1), file, status, err);
}

void SendFile(std::uint64_t tag, std::string_view relative, bool make_directories,
              const platform::Descriptor& file, const platform::EntryStatus& status,
              const std::string& shown, const FrameSink& send) {
  PayloadWriter begin;
  // ReadFileBegin takes these fields in this order; a change here needs the same change there.
  begin.U64(tag).Text(relative).U8(make_directories ? 1 : 0).U32(status.permissions);
  PutTime(begin, status.access);
  PutTime(begin, status.modification);
  begin.U64(status.size);
  if (!send(FrameType::kFileBegin, begin.bytes())) return;
  // Sized to the file (and one more byte, to see its end): a small file's
  // copy costs no large buffer's pages.
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(status.size + 1, kDataPiece)),
                     '\0');
  std::string reason;
  bool whole = true;
  // Reads until the end of the file, whatever size the begin frame gave. An empty file still gets
  // a one-byte buffer, so a read of 0 means the end and not a request for nothing.
  for (;;) {
    long got = platform::ReadPipe(file.get(), buffer.data(), buffer.size(), &reason);
    if (got < 0) {
      reason = shown + ": " + reason;
      whole = false;
      break;
    }
    if (got == 0) break;
    if (!send(FrameType::kFileData, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      return;
  }
  // Sent after a failed read too, with 0 and the reason, so the receiver can tell a cut-off file
  // from a whole one.
  send(FrameType::kFileEnd, PayloadWriter().U8(whole ? 1 : 0).Text(reason).bytes());
}

// Stops before the size, the last field SendFile writes.
FileBegin ReadFileBegin(std::string_view payload) {
  PayloadReader in(payload);
  FileBegin begin;
  begin.tag = in.U64();
  begin.relative = in.Text();
  begin.make_directories = in.U8() != 0;
  begin.mode = in.U32();
  begin.access = GetTime(in);
  begin.modification = GetTime(in);
  return begin;
}

// The carriers read a result in this order: tag, landed, existed, reason.
std::string ResultPayload(std::uint64_t tag, bool landed, bool existed, std::string_view reason) {
  return PayloadWriter().U64(tag).U8(landed ? 1 : 0).U8(existed ? 1 : 0).Text(reason).bytes();
}

void LandOwnFile(platform::StreamLanding& landing, const platform::HeldDirectory& root,
                 std::string_view from, std::string_view to, bool make_directories,
                 std::uint64_t tag) {
  std::string err;
  std::string shown;
  platform::Descriptor file;
  platform::EntryStatus status;
  // Refusing under the tag gives this copy an outcome although no frame of it was made.
  if (!OpenBelowRoot(root, from, &file, &status, &shown, &err)) return landing.Refuse(tag, err);
  // The sink returns true each time, so SendFile goes on to its end frame and each Begin gets its
  // End.
  SendFile(tag, to, make_directories, file, status, shown,
           [&landing](FrameType type, std::string_view payload) {
             if (type == FrameType::kFileBegin) {
               FileBegin begin = ReadFileBegin(payload);
               landing.Begin(begin.tag, begin.relative, begin.make_directories, begin.mode,
                             begin.access, begin.modification);
             } else if (type == FrameType::kFileData) {
               landing.Write(payload);
             } else {
               // Only the end frame is left here, as SendFile sends just three types.
               PayloadReader in(payload);
               bool whole = in.U8() != 0;
               landing.End(whole, in.Text());
             }
             return true;
           });
}
