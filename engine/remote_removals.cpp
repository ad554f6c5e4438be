// Removals carried out by the far side, and its answers reported here.
#include "engine/remote_removals.h"

#include <algorithm>
#include <cstdint>

#include "platform/path.h"

namespace {

/// Files a kRemoveFiles frame names: a stop is looked at between frames.
constexpr std::size_t kFilesPerFrame = 256;
// Directories go in larger lots than files, as RemoveDirectories asks for no stop between frames:
// 5000 names go as 2048, 2048 and 904.
constexpr std::size_t kNamesPerFrame = 2048;

// The next frame of `type`, the far side's events and messages reported on
// the way; false once the far side is gone.
bool Await(RemoteLink& link, OperatorServices& ops, FrameType type, Frame* frame) {
  while (link.Next(frame)) {
    if (frame->type == type) return true;
    // The result is not looked at: a frame that is neither the awaited answer nor a report is
    // passed over, and the wait goes on.
    RelayFarReport(ops, *frame);
  }
  return false;
}

// Sends the half-open range [start, end) as a count followed by that many texts. It is flushed at
// once because the callers go straight on to wait for the answer.
void SendTexts(RemoteLink& link, FrameType type, const std::vector<std::string>& texts,
               std::size_t start, std::size_t end) {
  PayloadWriter request;
  request.U32(static_cast<std::uint32_t>(end - start));
  for (std::size_t i = start; i < end; ++i) request.Text(texts[i]);
  link.Send(type, request.bytes());
  link.Flush();
}

}  // namespace

bool RelayFarReport(OperatorServices& ops, const Frame& frame) {
  PayloadReader in(frame.payload);
  if (frame.type == FrameType::kMessage) {
    std::string text = in.Text();
    std::string caption = in.Text();
    ops.ShowPrompt(text.c_str(), caption.c_str(), false);
    return true;
  }
  if (frame.type != FrameType::kEvent) return false;
  // Both bytes are compared with the last value of their enum before they are cast, so no RunEvent
  // carries a value its readers have no case for.
  std::uint8_t action = in.U8();
  std::uint8_t operation = in.U8();
  // A value the far side should never send is no event of this run's.
  if (action > static_cast<std::uint8_t>(RunAction::kRecipientCopy) ||
      operation > static_cast<std::uint8_t>(FailedOperation::kRun))
    return true;
  RunEvent event{static_cast<RunAction>(action), {}, {}, {}, {}};
  event.operation = static_cast<FailedOperation>(operation);
  // The nine texts have no names on the wire, only their order: path, reason, three for the
  // sender, three for the recipient, and from. A text added or moved here must be added or moved
  // in the far side's writer too.
  std::string texts[9];
  for (std::string& text : texts) text = in.Text();
  event.path = texts[0];
  event.reason = texts[1];
  event.sender = {texts[2], texts[3], texts[4]};
  event.recipient = {texts[5], texts[6], texts[7]};
  event.from = texts[8];
  ops.Report(event);
  return true;
}

// Sends one frame, waits for its answer and adds that to the totals before the next goes out. 600
// files go as 256, 256 and 88, and a stop asked for here takes effect between two of them.
RemovalResult RemoteRemovals::RemoveFiles(const std::vector<std::string>& relatives) {
  RemovalResult result;
  for (std::size_t start = 0; start < relatives.size(); start += kFilesPerFrame) {
    if (ops_.StopRequested()) {
      result.stopped = true;
      break;
    }
    std::size_t end = std::min(relatives.size(), start + kFilesPerFrame);
    SendTexts(link_, FrameType::kRemoveFiles, relatives, start, end);
    Frame answer;
    if (!Await(link_, ops_, FrameType::kFilesRemoved, &answer)) {
      // What the far side did not answer for may still be there.
      std::string reason = link_.LostReason();
      std::string shown = link_.Shown();
      // No single file is known to have failed, so the far tree's shown name stands in, unless an
      // earlier frame already named one.
      if (result.failed == 0) result.first_failed = shown;
      // The unanswered frame counts as failed along with the unsent ones: with 600 files and the
      // link lost in the second frame, start is 256 and 344 are added.
      result.failed += static_cast<unsigned>(relatives.size() - start);
      RunEvent event{RunAction::kFail, shown, reason, {}, {}};
      event.operation = FailedOperation::kEmpty;
      ops_.Report(event);
      break;
    }
    PayloadReader in(answer.payload);
    result.removed += in.U32();
    unsigned failed = in.U32();
    std::string first_failed = in.Text();
    // Must come before the sum below: result.failed is still zero only while no earlier frame had
    // a failure, so the first name stays.
    if (result.failed == 0 && failed > 0) result.first_failed = first_failed;
    result.failed += failed;
    bool stopped = in.U8() != 0;
    unsigned kept = in.U32();
    result.kept += kept;
    // Looked at after the counts are added, so what the far side did before it stopped is in the
    // result.
    if (stopped) {
      result.stopped = true;
      break;
    }
  }
  return result;
}

// One request is answered by as many kFileFree frames as the far side needs, the last one marked.
// When the link is lost midway, the directories received so far are returned.
std::vector<std::string> RemoteRemovals::FileFreeDirectories() {
  std::vector<std::string> found;
  link_.Send(FrameType::kListFileFree);
  link_.Flush();
  Frame answer;
  while (Await(link_, ops_, FrameType::kFileFree, &answer)) {
    PayloadReader in(answer.payload);
    bool last = in.U8() != 0;
    std::uint32_t count = in.U32();
    // The bad() test ends the loop when the payload runs out before the count it announced.
    for (std::uint32_t i = 0; i < count && !in.bad(); ++i) found.push_back(in.Text());
    if (last || in.bad()) break;
  }
  return found;
}

// Each frame's answer is awaited but its payload is not read; reports arriving meanwhile are
// relayed by Await. A lost link leaves the remaining frames unsent.
void RemoteRemovals::RemoveDirectories(const std::vector<std::string>& directories) {
  for (std::size_t start = 0; start < directories.size(); start += kNamesPerFrame) {
    std::size_t end = std::min(directories.size(), start + kNamesPerFrame);
    SendTexts(link_, FrameType::kRemoveDirectories, directories, start, end);
    Frame answer;
    if (!Await(link_, ops_, FrameType::kDirectoriesRemoved, &answer)) return;
  }
}

bool RemoteSenderDirectories::Holds(std::string_view relative) {
  std::vector<std::string> asked = {std::string(relative)};
  SendTexts(link_, FrameType::kHasDirectories, asked, 0, 1);
  Frame answer;
  // A far side that is gone holds all: nothing more is removed for it.
  if (!Await(link_, ops_, FrameType::kHeldDirectories, &answer)) return true;
  PayloadReader in(answer.payload);
  // Only an answer for exactly one name with a zero byte says the sender lacks the directory. Any
  // other count is taken as held, which keeps the directory.
  return in.U32() != 1 || in.U8() != 0;
}

bool EmptyFarRecipient(RemoteLink& link, OperatorServices& ops, ProgramsTally* tally) {
  link.Send(FrameType::kEmpty);
  link.Flush();
  Frame answer;
  if (!Await(link, ops, FrameType::kEmptied, &answer)) {
    std::string shown = link.Shown();
    std::string reason = link.LostReason();
    RunEvent event{RunAction::kFail, shown, reason, {}, {}};
    event.operation = FailedOperation::kEmpty;
    ops.Report(event);
    return false;
  }
  PayloadReader in(answer.payload);
  bool emptied = in.U8() != 0;
  // The tally is written only from an answer; after a lost link it keeps the caller's values.
  tally->deletion_ran = in.U8() != 0;
  tally->removed = in.U32();
  return emptied;
}

FarVersions OpenFarVersions(RemoteLink& link, OperatorServices& ops) {
  FarVersions versions;
  link.Send(FrameType::kVersions);
  link.Flush();
  Frame answer;
  // The defaults go back unchanged, and usable being false ends the run.
  if (!Await(link, ops, FrameType::kVersionsOpened, &answer)) return versions;
  PayloadReader in(answer.payload);
  versions.usable = in.U8() != 0;
  versions.on = in.U8() != 0;
  versions.mirror = in.U8() != 0;
  return versions;
}

unsigned FarKeptVersions(RemoteLink& link, OperatorServices& ops, const std::string& far_root,
                         std::string* run_folder) {
  link.Send(FrameType::kVersionsKept);
  link.Flush();
  Frame answer;
  if (!Await(link, ops, FrameType::kKeptCount, &answer)) return 0;
  PayloadReader in(answer.payload);
  unsigned kept = in.U32();
  std::string folder = in.Text();
  // "host:/path/.velmar-versions/RUN", as every far path is shown.
  std::string shown = link.Shown();
  // Shown() ends in the far root, so cutting its length off leaves the host part: "box:/data" less
  // "/data" is 9 - 5 = 4, giving "box:". The comparison keeps the unsigned subtraction from
  // wrapping when the shown text is the shorter one.
  std::size_t host = shown.size() >= far_root.size() ? shown.size() - far_root.size() : 0;
  *run_folder = shown.substr(0, host) + folder;
  return kept;
}

bool PruneFarVersions(RemoteLink& link, OperatorServices& ops, std::string* err) {
  link.Send(FrameType::kPrune);
  link.Flush();
  Frame answer;
  if (!Await(link, ops, FrameType::kPruned, &answer)) {
    *err = link.LostReason();
    return false;
  }
  PayloadReader in(answer.payload);
  bool pruned = in.U8() != 0;
  // This number is not used here, but it must be read to reach the text behind it.
  in.U32();
  *err = in.Text();
  return pruned;
}
