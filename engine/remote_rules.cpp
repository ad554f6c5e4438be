// The pattern file, the rules and the guard files of a run whose tree is on
// another machine, in the frames that carry them.
#include "engine/remote_rules.h"

#include <algorithm>

#include "platform/files.h"

namespace {

/// Text a frame carries at most, well within kMaxPayload with its fields.
constexpr std::size_t kPiece = std::size_t{512} << 10;
/// What the far side takes for one rule source at most: a pattern file's
/// limit and room for a long command line's pattern.
constexpr std::size_t kMostRuleText = 2 * kPatternFileLimit;
/// A reason or an owner's name is cut here: it is shown in one line.
constexpr std::size_t kMostWords = 1024;

/// A look's verdict as the frame carries it: its place in this list.
constexpr Trust kSentTrust[] = {Trust::kAbsent, Trust::kObeyed, Trust::kForeign, Trust::kUnusable};
constexpr std::uint8_t kTrustCount = sizeof kSentTrust / sizeof kSentTrust[0];

std::uint8_t Sent(Trust trust) {
  for (std::uint8_t i = 0; i < kTrustCount; ++i)
    if (kSentTrust[i] == trust) return i;
  return kTrustCount - 1;
}

/// Sends `text` in frames of `type`, each `head` then more (0/1) and a piece.
void SendPieces(FrameType type, const std::string& head, std::string_view text,
                const FrameSink& send) {
  do {
    std::string_view piece = text.substr(0, std::min(text.size(), kPiece));
    text.remove_prefix(piece.size());
    PayloadWriter frame;
    frame.U8(text.empty() ? 0 : 1).Text(piece);
    if (!send(type, head + frame.bytes())) return;
  } while (!text.empty());
}

}  // namespace

void SendPatternFile(const platform::HeldDirectory& root, const FrameSink& send) {
  TrustedFile file =
      LookAtTreeFile(root, kPatternFileName, TreeFileKind::kFile, OwnerOf(root), kPatternFileLimit);
  PayloadWriter head;
  head.U8(Sent(file.trust))
      .Text(file.owner.substr(0, kMostWords))
      .Text(file.reason.substr(0, kMostWords));
  SendPieces(FrameType::kPatternFileIs, head.bytes(), file.text, send);
}

bool ReceivePatternFile(const std::function<bool(Frame*)>& next, TrustedFile* file) {
  file->text.clear();
  for (;;) {
    Frame frame;
    if (!next(&frame) || frame.type != FrameType::kPatternFileIs) return false;
    PayloadReader in(frame.payload);
    std::uint8_t trust = in.U8();
    file->owner = in.Text();
    file->reason = in.Text();
    bool more = in.U8() != 0;
    std::string piece = in.Text();
    if (in.bad() || trust >= kTrustCount || file->text.size() + piece.size() > kPatternFileLimit)
      return false;
    file->text += piece;
    file->trust = kSentTrust[trust];
    if (!more) return true;
  }
}

void SendRules(const Exclusions& rules, const FrameSink& send) {
  for (const Exclusions::Added& added : rules.added()) {
    PayloadWriter head;
    head.U8(static_cast<std::uint8_t>(added.kind)).Text(added.source);
    SendPieces(FrameType::kRules, head.bytes(), added.text, send);
  }
}

bool ReceivedRules::Take(std::string_view payload) {
  PayloadReader in(payload);
  std::uint8_t kind = in.U8();
  std::string source = in.Text();
  bool more = in.U8() != 0;
  std::string piece = in.Text();
  if (in.bad() || kind > static_cast<std::uint8_t>(Exclusions::Added::Kind::kPattern) ||
      pending_.size() + piece.size() > kMostRuleText)
    return false;
  pending_ += piece;
  if (more) return true;
  rules_.Add({static_cast<Exclusions::Added::Kind>(kind), std::move(source), std::move(pending_)});
  pending_.clear();
  return true;
}

std::string GuardAnswer(std::string_view payload) {
  PayloadReader in(payload);
  std::string path = in.Text();
  // Only whether something is there is told, as the local check tells it:
  // nothing of it is read.
  bool there = !in.bad() && !path.empty() && path.find('\0') == std::string::npos &&
               platform::IsExistingNonDirectory(path);
  return PayloadWriter().U8(there ? 1 : 0).bytes();
}

bool ReadGuardAnswer(std::string_view payload, bool* there) {
  PayloadReader in(payload);
  std::uint8_t answer = in.U8();
  *there = answer == 1;
  return !in.bad() && answer <= 1;
}
