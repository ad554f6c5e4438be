// The near side of a remote run: the transport, the handshake, the far
// tree's checks, lock and catalog, and the carriers of its copies.
#include "engine/remote_link.h"

#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "engine/moves.h"
#include "engine/remote_files.h"
#include "engine/remote_removals.h"
#include "engine/remote_rules.h"
#include "engine/text_format.h"
#include "platform/environment.h"
#include "platform/held_directory.h"
#include "platform/path.h"

namespace {

constexpr TextPair kNoConnection = {"Keine Verbindung zu %s!\n(%s)", "Cannot connect to %s!\n(%s)"};
constexpr TextPair kNoServe = {
    "Auf %s antwortet kein velmar-cli serve!\nBitte installieren Sie velmar (velmar-cli) "
    "dort, oder nennen Sie das Programm mit --remote-cli PFAD.\n(%s)",
    "No velmar-cli serve answers on %s!\nPlease install velmar (velmar-cli) there, or name "
    "the program with --remote-cli PATH.\n(%s)"};
constexpr TextPair kUncleanShell = {
    "%s antwortet nicht mit dem Protokoll von velmar-cli serve (gibt eine Anmeldedatei dort "
    "etwas aus?)",
    "%s does not answer with the protocol of velmar-cli serve (does a login file there print "
    "something?)"};
constexpr TextPair kOtherVersion = {
    "%s spricht das Protokoll in Version %u, dieses velmar-cli in Version %u!\nBitte "
    "installieren Sie auf beiden Seiten dieselbe Version.",
    "%s speaks protocol version %u, this velmar-cli version %u!\nPlease install the same "
    "version on both sides."};
constexpr TextPair kRefusedRoot = {"%s: %s", "%s: %s"};

/// ssh's exit status when it failed itself; a remote shell's for a command
/// it cannot find, or cannot run.
constexpr int kSshFailed = 255;
constexpr int kCommandNotFound = 127;
constexpr int kCommandNotExecutable = 126;

/// Frames read ahead at most, in bytes, before the reader waits.
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
/// Copies handed over and not yet ended, at most. Requests for a pull are
/// small enough for the pipe to take them all without the far side reading.
constexpr std::size_t kPushWindow = 4096;
constexpr std::size_t kPullWindow = 128;
/// Seconds a stopped run waits for a far side that has gone silent.
constexpr int kStoppingPatience = 5;

/// The last line of what ssh said, for a message.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

/// A word for the far side's shell: the one place a text of ours meets it.
std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string EnvironmentOr(const char* name, const std::string& given, const char* fallback) {
  if (!given.empty()) return given;
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

/// The order the copies were handed over in, with the outcomes known so far.
class OutcomeOrder {
 public:
  void Add(std::uint64_t tag) {
    order_.push_back({tag, false, {}});
    ++waiting_;
  }
  /// The outcome of the earliest copy without one.
  void Settle(CopyCarrier::Outcome outcome) {
    for (Entry& entry : order_) {
      if (entry.known || entry.tag != outcome.tag) continue;
      entry.known = true;
      --waiting_;
      entry.outcome = std::move(outcome);
      return;
    }
  }
  void SettleAll(const std::string& reason) {
    for (Entry& entry : order_) {
      if (entry.known) continue;
      entry.known = true;
      --waiting_;
      entry.outcome = {entry.tag, false, false, reason};
    }
  }
  /// Every copy without an outcome was given up at a stop.
  void AbandonAll() {
    for (Entry& entry : order_) {
      if (entry.known) continue;
      entry.known = true;
      --waiting_;
      entry.outcome = {entry.tag, false, false, {}, true};
    }
  }
  void Take(std::vector<CopyCarrier::Outcome>* out) {
    while (!order_.empty() && order_.front().known) {
      out->push_back(std::move(order_.front().outcome));
      order_.pop_front();
    }
  }
  /// The copies whose outcome is still to come.
  std::size_t waiting() const { return waiting_; }

 private:
  struct Entry {
    std::uint64_t tag;
    bool known;
    CopyCarrier::Outcome outcome;
  };
  std::deque<Entry> order_;
  std::size_t waiting_ = 0;
};

/// A dry run: every copy would land, nothing crosses the wire.
class PreviewCarrier : public CopyCarrier {
 public:
  void Copy(std::string_view, bool, std::uint64_t tag) override {
    outcomes_.push_back({tag, true, false, {}});
  }
  bool Rename(std::string_view, std::string_view, std::string*) override { return true; }
  void CopyWithin(std::string_view, std::string_view, bool, std::uint64_t tag) override {
    outcomes_.push_back({tag, true, false, {}});
  }
  std::vector<Outcome> Collect(bool) override {
    std::vector<Outcome> taken;
    taken.swap(outcomes_);
    return taken;
  }

 private:
  std::vector<Outcome> outcomes_;
};

/// Push: this side reads its files and streams them; the far side lands
/// them and answers each with a result.
class PushCarrier : public CopyCarrier {
 public:
  PushCarrier(RemoteLink& link, const std::string& root) : link_(link) {
    root_ok_ = sources_.Open(root, &root_err_);
  }

  void Copy(std::string_view relative, bool make_directories, std::uint64_t tag) override {
    order_.Add(tag);
    if (link_.lost()) return order_.SettleAll(link_.LostReason());
    std::string err = root_err_;
    std::string shown;
    platform::Descriptor file;
    platform::EntryStatus status;
    if (!root_ok_ || !sources_.OpenFile(relative, &file, &status, &shown, &err)) {
      order_.Settle({tag, false, false, err});
      return;
    }
    // A stop gives up the file in flight: the far side drops what it staged.
    bool given_up = SendFile(
        tag, relative, make_directories, file, status, shown,
        [this](FrameType type, std::string_view payload) { return link_.Send(type, payload); },
        [this] { return link_.ops().StopRequested(); });
    if (given_up) order_.Settle({tag, false, false, {}, true});
    while (order_.waiting() > kPushWindow && Receive(true)) {
    }
    while (Receive(false)) {
    }
  }

  std::vector<Outcome> Collect(bool all) override {
    if (all && !link_.lost()) {
      link_.Send(FrameType::kFlush);
      link_.Flush();
      while (!flushed_ && Receive(true)) {
      }
      flushed_ = false;
    }
    if (link_.lost()) order_.SettleAll(link_.LostReason());
    std::vector<Outcome> taken;
    order_.Take(&taken);
    return taken;
  }

  // A rename waits for its answer: a move is told at once, as a local one is.
  bool Rename(std::string_view from, std::string_view to, std::string* err) override {
    renaming_ = kRenameTag - renames_++;
    awaiting_rename_ = true;
    renamed_.reset();
    link_.Send(FrameType::kRename, PayloadWriter().U64(renaming_).Text(from).Text(to).bytes());
    link_.Flush();
    while (!renamed_ && Receive(true)) {
    }
    awaiting_rename_ = false;
    if (!renamed_) {
      *err = link_.LostReason();
      return false;
    }
    *err = renamed_->reason;
    return renamed_->landed;
  }

  void CopyWithin(std::string_view from, std::string_view to, bool make_directories,
                  std::uint64_t tag) override {
    order_.Add(tag);
    if (link_.lost()) return order_.SettleAll(link_.LostReason());
    link_.Send(FrameType::kCopyWithin,
               PayloadWriter().U64(tag).Text(from).Text(to).U8(make_directories ? 1 : 0).bytes());
    while (Receive(false)) {
    }
  }

 private:
  /// Tags of renames count down from here, apart from the pass's records.
  static constexpr std::uint64_t kRenameTag = ~std::uint64_t{0};

  /// Handles one frame from the far side; false when none came (or it is gone).
  bool Receive(bool wait) {
    Frame frame;
    if (!(wait ? link_.Next(&frame) : link_.TryNext(&frame))) return false;
    if (frame.type == FrameType::kFlushed) {
      flushed_ = true;
      return true;
    }
    // What the far side keeps as a version is told before the copy's result.
    if (frame.type != FrameType::kResult) {
      RelayFarReport(link_.ops(), frame);
      return true;
    }
    PayloadReader in(frame.payload);
    Outcome outcome;
    outcome.tag = in.U64();
    outcome.landed = in.U8() != 0;
    outcome.existed = in.U8() != 0;
    outcome.reason = in.Text();
    if (awaiting_rename_ && outcome.tag == renaming_) {
      renamed_ = std::move(outcome);
      return true;
    }
    order_.Settle(std::move(outcome));
    return true;
  }

  RemoteLink& link_;
  SourceTree sources_;
  bool root_ok_ = false;
  std::string root_err_;
  OutcomeOrder order_;
  bool flushed_ = false;
  std::uint64_t renames_ = 0;
  std::uint64_t renaming_ = 0;
  bool awaiting_rename_ = false;
  std::optional<Outcome> renamed_;
};

/// Pull: this side asks for the files; the far side streams them and this
/// side lands them.
class PullCarrier : public CopyCarrier {
 public:
  PullCarrier(RemoteLink& link, const std::string& root, platform::ReplaceKeeper* keeper)
      : link_(link), renames_(root, keeper) {
    std::string err;
    if (!landing_.Open(root, &err)) root_err_ = err.empty() ? root : err;
    if (!platform::HeldDirectory::OpenRoot(root, &root_, &err) && root_err_.empty())
      root_err_ = err;
    landing_.set_keeper(keeper);
  }

  // The recipient is here: a move is a rename here, at once.
  bool Rename(std::string_view from, std::string_view to, std::string* err) override {
    bool renamed = renames_.Rename(from, to, err);
    renames_.Sync();
    return renamed;
  }

  void CopyWithin(std::string_view from, std::string_view to, bool make_directories,
                  std::uint64_t tag) override {
    order_.Add(tag);
    if (!root_err_.empty()) return order_.Settle({tag, false, false, root_err_});
    LandOwnFile(landing_, root_, from, to, make_directories, tag);
  }

  void Copy(std::string_view relative, bool make_directories, std::uint64_t tag) override {
    order_.Add(tag);
    if (link_.lost()) return order_.SettleAll(link_.LostReason());
    if (!root_err_.empty()) return order_.Settle({tag, false, false, root_err_});
    link_.Send(FrameType::kGet,
               PayloadWriter().U64(tag).Text(relative).U8(make_directories ? 1 : 0).bytes());
    ++asked_;
    if (asked_ >= kPullWindow) {
      link_.Flush();
      while (asked_ >= kPullWindow / 2 && Receive()) {
      }
    }
  }

  std::vector<Outcome> Collect(bool all) override {
    if (all && !link_.lost()) {
      link_.Send(FrameType::kFlush);
      link_.Flush();
      while (!flushed_ && Receive()) {
      }
      flushed_ = false;
    }
    if (!given_up_ && link_.ops().StopRequested()) GiveUp();
    // A copy the far side was still sending when it went never lands.
    if (link_.lost() && !given_up_) landing_.End(false, link_.LostReason());
    if (all) landing_.Flush();
    for (platform::LandedCopy& landed : landing_.TakeOutcomes()) {
      bool abandoned = given_up_ && receiving_ && landed.tag == receiving_tag_;
      order_.Settle({landed.tag, landed.landed, landed.existed, landed.reason, abandoned});
    }
    if (given_up_) order_.AbandonAll();
    if (link_.lost()) order_.SettleAll(link_.LostReason());
    std::vector<Outcome> taken;
    order_.Take(&taken);
    return taken;
  }

 private:
  /// At a stop nothing more is asked for or landed: the far side sees its
  /// input end and gives up what it sends; the copy half here is dropped,
  /// the whole ones staged land.
  void GiveUp() {
    given_up_ = true;
    link_.HangUp();
    if (receiving_) landing_.End(false, {});
    landing_.Flush();
  }

  bool Receive() {
    if (link_.ops().StopRequested()) return false;
    Frame frame;
    if (!link_.Next(&frame)) {
      // What was staged from a far side that is gone never lands.
      return false;
    }
    PayloadReader in(frame.payload);
    switch (frame.type) {
      case FrameType::kFileBegin: {
        FileBegin begin = ReadFileBegin(frame.payload);
        landing_.Begin(begin.tag, begin.relative, begin.make_directories, begin.mode, begin.access,
                       begin.modification);
        receiving_ = true;
        receiving_tag_ = begin.tag;
        return true;
      }
      case FrameType::kFileData:
        landing_.Write(frame.payload);
        return true;
      case FrameType::kFileEnd: {
        bool whole = in.U8() != 0;
        landing_.End(whole, in.Text());
        receiving_ = false;
        --asked_;
        return true;
      }
      case FrameType::kResult: {
        std::uint64_t tag = in.U64();
        in.U8();
        in.U8();
        landing_.Refuse(tag, in.Text());
        --asked_;
        return true;
      }
      case FrameType::kFlushed:
        flushed_ = true;
        return true;
      default:
        return true;
    }
  }

  RemoteLink& link_;
  platform::StreamLanding landing_;
  RecipientRenames renames_;
  platform::HeldDirectory root_;
  std::string root_err_;
  OutcomeOrder order_;
  std::size_t asked_ = 0;
  bool flushed_ = false;
  bool receiving_ = false;
  std::uint64_t receiving_tag_ = 0;
  bool given_up_ = false;
};

}  // namespace

RemoteLink::RemoteLink(const RemotePlace& place, const RemoteOptions& options,
                       OperatorServices& ops)
    : place_(place), options_(options), ops_(ops) {}

RemoteLink::~RemoteLink() {
  if (writer_ && !lost_) {
    Send(FrameType::kBye);
    Flush();
  }
  channel_.CloseInput();
  channel_.Wait(2);
  if (reading_.joinable()) reading_.join();
}

bool RemoteLink::OnThisMachine() const {
  return !far_machine_.empty() && far_machine_ == platform::MachineIdentity();
}

std::string RemoteLink::Shown() const {
  std::string host = place_.user.empty() ? place_.host : place_.user + "@" + place_.host;
  return host + ":" + place_.path;
}

std::vector<std::string> RemoteLink::TransportWords() const {
  std::vector<std::string> words =
      platform::SplitCommandWords(EnvironmentOr("VELMAR_SSH", options_.ssh, "ssh"));
  if (!place_.port.empty()) {
    words.push_back("-p");
    words.push_back(place_.port);
  }
  if (!place_.user.empty()) {
    words.push_back("-l");
    words.push_back(place_.user);
  }
  // The host can never be read as an option; the far side's command holds
  // only the program and a fixed word: every path travels in the protocol.
  words.push_back("--");
  words.push_back(place_.host);
  words.push_back(
      ShellQuoted(EnvironmentOr("VELMAR_REMOTE_CLI", options_.remote_cli, "velmar-cli")) +
      " serve");
  return words;
}

FarOpen RemoteLink::Fail(const std::string& text) {
  lost_ = true;
  ShowError(ops_, text);
  return FarOpen::kFailed;
}

FarOpen RemoteLink::Connect() {
  platform::IgnoreBrokenPipes();
  std::string err;
  std::string host = place_.host;
  if (!channel_.Start(TransportWords(), &err))
    return Fail(FormatText(kNoConnection.Get(), host.c_str(), err.c_str()));
  writer_ = std::make_unique<FrameWriter>(channel_.to_program());
  reader_ = std::make_unique<FrameReader>(channel_.from_program());
  std::string magic;
  Frame hello;
  if (!reader_->ReadRaw(kProtocolMagic.size(), &magic)) {
    int status = channel_.Wait(10);
    std::string said = LastLine(channel_.ErrorText());
    if (said.empty()) said = "exit status " + std::to_string(status);
    if (status == kCommandNotFound || status == kCommandNotExecutable || status != kSshFailed)
      return Fail(FormatText(kNoServe.Get(), host.c_str(), said.c_str()));
    return Fail(FormatText(kNoConnection.Get(), host.c_str(), said.c_str()));
  }
  if (magic != kProtocolMagic || !reader_->Read(&hello) || hello.type != FrameType::kHello)
    return Fail(FormatText(kUncleanShell.Get(), host.c_str()));
  PayloadReader hello_in(hello.payload);
  std::uint32_t far_version = hello_in.U32();
  if (far_version != kProtocolVersion) {
    return Fail(FormatText(kOtherVersion.Get(), host.c_str(), far_version, kProtocolVersion));
  }
  writer_->set_rate(options_.bandwidth);
  Send(FrameType::kHello, PayloadWriter().U32(kProtocolVersion).bytes());
  reading_ = std::thread([this] { ReadFrames(); });
  return FarOpen::kOpened;
}

FarOpen RemoteLink::Open(FarRole role) {
  if (FarOpen connected = Connect(); connected != FarOpen::kOpened) return connected;
  std::string host = place_.host;
  Send(FrameType::kOpen, PayloadWriter()
                             .Text(place_.path)
                             .U8(static_cast<std::uint8_t>(role))
                             .U64(options_.bandwidth)
                             .bytes());
  Flush();
  Frame reply;
  if (!Next(&reply))
    return Fail(FormatText(kNoConnection.Get(), host.c_str(), LostReason().c_str()));
  PayloadReader in(reply.payload);
  pushing_ = role == FarRole::kRecipient;
  if (reply.type == FrameType::kOpened) {
    resolution_ =
        in.U8() == 1 ? platform::TimeResolution::kTwoSeconds : platform::TimeResolution::kExact;
    // The pattern file itself is looked at when the run reads its rules.
    in.U8();
    holds_versions_ = in.U8() != 0;
    far_machine_ = in.Text();
    return FarOpen::kOpened;
  }
  std::uint8_t why = in.U8();
  std::string text = in.Text();
  if (why == 0) return FarOpen::kMissing;
  if (why == 1) return FarOpen::kNotDirectory;
  return Fail(FormatText(kRefusedRoot.Get(), Shown().c_str(), text.c_str()));
}

platform::LockResult RemoteLink::Lock(std::string* err) {
  Send(FrameType::kLock);
  Flush();
  Frame reply;
  if (!Next(&reply) || reply.type != FrameType::kLocked) {
    *err = LostReason();
    return platform::LockResult::kFailed;
  }
  PayloadReader in(reply.payload);
  std::uint8_t result = in.U8();
  *err = Shown() + ": " + in.Text();
  if (result == 0) return platform::LockResult::kTaken;
  return result == 1 ? platform::LockResult::kBusy : platform::LockResult::kFailed;
}

TrustedFile RemoteLink::LookAtPatternFile() {
  Send(FrameType::kPatternFile);
  Flush();
  TrustedFile file;
  if (!ReceivePatternFile([this](Frame* frame) { return Next(frame); }, &file)) {
    MarkLost();
    file.trust = Trust::kUnusable;
    file.reason = LostReason();
  }
  file.shown = platform::JoinPath(Shown(), kPatternFileName);
  return file;
}

void RemoteLink::SendRules(const Exclusions& rules) {
  ::SendRules(rules,
              [this](FrameType type, std::string_view payload) { return Send(type, payload); });
}

bool RemoteLink::LookForGuardFile(const std::string& path, bool* there) {
  Send(FrameType::kGuard, PayloadWriter().Text(path).bytes());
  Flush();
  Frame reply;
  if (Next(&reply) && reply.type == FrameType::kGuarded && ReadGuardAnswer(reply.payload, there))
    return true;
  MarkLost();
  ShowError(ops_, FormatText(kNoConnection.Get(), place_.host.c_str(), LostReason().c_str()));
  return false;
}

void RemoteLink::RequestCatalog(bool subdirectories) {
  Send(FrameType::kCatalog, PayloadWriter().U8(subdirectories ? 1 : 0).bytes());
  Flush();
}

void RemoteLink::RequestWholeCatalog() {
  Send(FrameType::kWholeCatalog, PayloadWriter().U8(1).bytes());
  Flush();
}

unsigned RemoteLink::ReceiveCatalog(const std::string& catalog_file, CatalogGaps* gaps,
                                    bool* closed, std::vector<Frame>* held) {
  *closed = false;
  std::ofstream out(catalog_file, std::ios::binary | std::ios::trunc);
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string plain(ZSTD_DStreamOutSize(), '\0');
  for (;;) {
    Frame frame;
    if (!Next(&frame)) {
      ShowError(ops_, FormatText(kNoConnection.Get(), place_.host.c_str(), LostReason().c_str()));
      *closed = true;
      return 0;
    }
    PayloadReader in(frame.payload);
    switch (frame.type) {
      case FrameType::kCatalogData: {
        ZSTD_inBuffer input{frame.payload.data(), frame.payload.size(), 0};
        while (input.pos < input.size) {
          ZSTD_outBuffer output{plain.data(), plain.size(), 0};
          std::size_t result = ZSTD_decompressStream(context.get(), &output, &input);
          if (ZSTD_isError(result)) {
            MarkLost();
            break;
          }
          out.write(plain.data(), static_cast<std::streamsize>(output.pos));
        }
        break;
      }
      case FrameType::kEvent:
        if (held && static_cast<RunAction>(in.U8()) == RunAction::kLeaveOut) {
          held->push_back(std::move(frame));
          break;
        }
        RelayFarReport(ops_, frame);
        break;
      case FrameType::kMessage:
        RelayFarReport(ops_, frame);
        break;
      case FrameType::kCatalogEnd: {
        unsigned count = in.U32();
        *closed = in.U8() != 0;
        std::uint32_t directories = in.U32();
        for (std::uint32_t i = 0; i < directories && !in.bad(); ++i)
          if (gaps) gaps->directories.push_back(in.Text());
        std::uint32_t fill_ended = in.U32();
        for (std::uint32_t i = 0; i < fill_ended && !in.bad(); ++i) {
          FillEndedPath path;
          path.record = in.U64();
          path.path = in.Text();
          if (gaps) gaps->fill_ended.push_back(path);
        }
        out.close();
        if (in.bad() || !out) {
          *closed = true;
          return 0;
        }
        return count;
      }
      default:
        break;
    }
  }
}

void RemoteLink::RequestHashes(const std::vector<std::string>& relatives) {
  for (std::size_t start = 0; start < relatives.size(); start += kHashesPerFrame) {
    std::size_t end = std::min(relatives.size(), start + kHashesPerFrame);
    PayloadWriter request;
    request.U32(static_cast<std::uint32_t>(end - start));
    for (std::size_t i = start; i < end; ++i) request.Text(relatives[i]);
    Send(FrameType::kHash, request.bytes());
  }
  Flush();
}

std::vector<FileHash> RemoteLink::ReceiveHashes(std::size_t count) {
  std::vector<FileHash> hashes;
  Frame frame;
  while (hashes.size() < count && Next(&frame)) {
    if (frame.type != FrameType::kHashed) continue;
    PayloadReader in(frame.payload);
    std::uint32_t n = in.U32();
    for (std::uint32_t i = 0; i < n && !in.bad(); ++i) {
      FileHash hash;
      hash.read = in.U8() != 0;
      hash.low = in.U64();
      hash.high = in.U64();
      hash.err = in.Text();
      hashes.push_back(std::move(hash));
    }
  }
  // What a far side that is gone did not hash tells nothing.
  FileHash lost;
  lost.err = LostReason();
  hashes.resize(count, lost);
  return hashes;
}

std::unique_ptr<CopyCarrier> RemoteLink::Copies(const std::string& local_root, Execution execution,
                                                platform::ReplaceKeeper* keeper) {
  if (execution == Execution::kDryRun) return std::make_unique<PreviewCarrier>();
  // The role the far tree was opened with decides the direction.
  if (pushing_) return std::make_unique<PushCarrier>(*this, local_root);
  return std::make_unique<PullCarrier>(*this, local_root, keeper);
}

bool RemoteLink::Send(FrameType type, std::string_view payload) {
  if (!writer_ || lost_) return false;
  if (!writer_->Write(type, payload)) MarkLost();
  return !lost_;
}

bool RemoteLink::Flush() {
  if (!writer_ || lost_) return false;
  if (!writer_->Flush()) MarkLost();
  return !lost_;
}

void RemoteLink::MarkLost() { lost_ = true; }

void RemoteLink::HangUp() {
  channel_.CloseInput();
  MarkLost();
}

std::string RemoteLink::LostReason() {
  std::string said = LastLine(channel_.ErrorText());
  std::string text = "connection to " + place_.host + " lost";
  std::lock_guard<std::mutex> hold(mutex_);
  if (!read_error_.empty()) text += ": " + read_error_;
  if (!said.empty()) text += " (" + said + ")";
  return text;
}

void RemoteLink::ReadFrames() {
  for (;;) {
    Frame frame;
    bool got = reader_->Read(&frame);
    std::unique_lock<std::mutex> hold(mutex_);
    if (!got) {
      ended_ = true;
      read_error_ = reader_->error();
      ready_.notify_all();
      return;
    }
    room_.wait(hold, [this] { return queued_bytes_ < kMaxQueuedBytes; });
    queued_bytes_ += frame.payload.size();
    frames_.push_back(std::move(frame));
    ready_.notify_all();
  }
}

bool RemoteLink::TryNext(Frame* frame) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (frames_.empty()) return false;
  *frame = std::move(frames_.front());
  frames_.pop_front();
  queued_bytes_ -= frame->payload.size();
  room_.notify_all();
  return true;
}

bool RemoteLink::Next(Frame* frame) {
  // The far side may be waiting for what is still buffered here.
  if (TryNext(frame)) return true;
  Flush();
  std::unique_lock<std::mutex> hold(mutex_);
  // A run that was told to stop waits a while for a far side that says
  // nothing, then counts it as gone.
  int waited_stopping = 0;
  while (!ready_.wait_for(hold, std::chrono::seconds(1),
                          [this] { return !frames_.empty() || ended_; })) {
    hold.unlock();
    bool stopping = ops_.StopRequested();
    hold.lock();
    if (stopping && ++waited_stopping >= kStoppingPatience) break;
  }
  if (frames_.empty()) {
    hold.unlock();
    MarkLost();
    return false;
  }
  *frame = std::move(frames_.front());
  frames_.pop_front();
  queued_bytes_ -= frame->payload.size();
  room_.notify_all();
  return true;
}
