// Building, writing and reading the frames of the remote protocol.
#include "engine/remote_protocol.h"

#include <algorithm>
#include <thread>

#include "platform/ssh_channel.h"

namespace {

// Turns typed values into payload bytes and payloads into framed bytes on a pipe, and back again.
// Outgoing frames gather in a buffer that reaches the pipe at 256 KiB or on Flush, so a frame that
// awaits an answer needs a Flush after it. Incoming bytes are read ahead by Fill; ReadRaw and Read
// share its buffer and position, so raw bytes and frames can follow one another without loss. A
// writer that has failed once refuses everything after.
constexpr std::size_t kWriteBuffer = 256 * 1024;
constexpr std::size_t kReadChunk = 256 * 1024;

}  // namespace

PayloadWriter& PayloadWriter::U8(std::uint8_t value) {
  bytes_ += static_cast<char>(value);
  return *this;
}
PayloadWriter& PayloadWriter::U32(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
  return *this;
}
PayloadWriter& PayloadWriter::U64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
  return *this;
}
PayloadWriter& PayloadWriter::Text(std::string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  bytes_ += text;
  return *this;
}

// Once a field does not fit, all later reads yield nothing too, so a caller may read all fields
// and check bad() once. The view points into the payload, which must outlive it.
std::string_view PayloadReader::Take(std::size_t size) {
  if (bad_ || bytes_.size() < size) {
    bad_ = true;
    return {};
  }
  std::string_view taken = bytes_.substr(0, size);
  bytes_.remove_prefix(size);
  return taken;
}
std::uint8_t PayloadReader::U8() {
  std::string_view b = Take(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}
std::uint32_t PayloadReader::U32() {
  std::string_view b = Take(4);
  std::uint32_t value = 0;
  // The step through unsigned char keeps a byte such as 0xff from being sign-extended over the
  // higher bytes.
  for (std::size_t i = 0; i < b.size(); ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return value;
}
std::uint64_t PayloadReader::U64() {
  std::string_view b = Take(8);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < b.size(); ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return value;
}
std::string PayloadReader::Text() {
  std::uint32_t size = U32();
  // A length beyond the bytes left makes Take fail before anything of that size is allocated.
  return std::string(Take(size));
}

bool FrameWriter::Write(FrameType type, std::string_view payload) {
  if (failed_) return false;
  if (payload.size() > kMaxPayload) {
    failed_ = true;
    return false;
  }
  char header[5];
  header[0] = static_cast<char>(type);
  std::uint32_t size = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  buffer_.append(header, sizeof header);
  buffer_.append(payload);
  if (buffer_.size() >= kWriteBuffer) return Flush();
  return true;
}

bool FrameWriter::Flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  std::string out;
  // The buffer is empty before the write starts; if the write fails, these bytes are gone and
  // failed_ stays set.
  out.swap(buffer_);
  return WriteOut(out);
}

bool FrameWriter::WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t piece = bytes.size();
    if (rate_ > 0) {
      // Sleeps until the bytes sent so far fit the rate; pieces of a tenth
      // of a second keep the flow even.
      if (start_ == std::chrono::steady_clock::time_point{})
        start_ = std::chrono::steady_clock::now();
      // At 100000 bytes/s a piece is 10000 bytes, and after 50000 sent the next is due half a
      // second after the start. The floor of 512 keeps very low rates from tiny writes.
      piece = std::min<std::size_t>(piece, std::max<std::uint64_t>(rate_ / 10, 512));
      auto due = start_ + std::chrono::microseconds(sent_ * 1000000 / rate_);
      std::this_thread::sleep_until(due);
    }
    long written = platform::WritePipe(fd_, bytes.data(), piece);
    if (written <= 0) {
      failed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    sent_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

namespace {

bool Between(std::uint8_t type, FrameType first, FrameType last) {
  return type >= static_cast<std::uint8_t>(first) && type <= static_cast<std::uint8_t>(last);
}

}  // namespace

// The numbering has gaps: 1-21, 40-57, 60-64 and 90 pass, 58 does not. A new type outside these
// ranges must be added here, or Read ends the stream on it.
bool KnownFrameType(std::uint8_t type) {
  return Between(type, FrameType::kHello, FrameType::kHashed) ||
         Between(type, FrameType::kRemoveFiles, FrameType::kCopyWithin) ||
         Between(type, FrameType::kPatternFile, FrameType::kGuarded) ||
         Between(type, FrameType::kWholeCatalog, FrameType::kWholeCatalog);
}

bool FrameReader::Fill(std::size_t size) {
  while (buffer_.size() - start_ < size) {
    if (start_ > 0 && start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > kReadChunk) {
      // Dropping read bytes only past 256 KiB saves moving the rest for each small frame.
      buffer_.erase(0, start_);
      start_ = 0;
    }
    std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    long got = platform::ReadPipe(fd_, buffer_.data() + old, kReadChunk, &error_);
    // Cuts the buffer back to what arrived, so an error or the end leaves no padding to be taken
    // for data.
    buffer_.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) return false;
    if (got == 0) {
      if (buffer_.size() != start_) error_ = "the stream ended inside a frame";
      return false;
    }
  }
  return true;
}

bool FrameReader::HasFrame() const {
  std::size_t held = buffer_.size() - start_;
  if (held < 5) return false;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i)
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[start_ + 1 + i]))
            << (8 * i);
  return held >= 5 + std::size_t{size};
}

bool FrameReader::ReadRaw(std::size_t size, std::string* bytes) {
  if (!Fill(size)) return false;
  bytes->assign(buffer_, start_, size);
  start_ += size;
  return true;
}

bool FrameReader::Read(Frame* frame) {
  if (!Fill(5)) return false;
  const char* header = buffer_.data() + start_;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i)
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
  // Type and size are copied out before the next Fill, which may move the buffer and leave
  // `header` dangling.
  std::uint8_t type = static_cast<std::uint8_t>(header[0]);
  if (size > kMaxPayload || !KnownFrameType(type)) {
    error_ = "a frame that breaks the protocol";
    return false;
  }
  if (!Fill(5 + size)) {
    if (error_.empty()) error_ = "the stream ended inside a frame";
    return false;
  }
  frame->type = static_cast<FrameType>(type);
  frame->payload.assign(buffer_, start_ + 5, size);
  start_ += 5 + size;
  return true;
}
