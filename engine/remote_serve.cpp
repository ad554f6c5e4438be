// The serving side of a remote run: it opens the tree it is asked for,
// takes its run lock, writes and streams its catalog, lands what it is sent
// and sends what it is asked for.
#include "engine/remote_serve.h"

#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "engine/catalog.h"
#include "engine/catalog_listing.h"
#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/left_out.h"
#include "engine/operator_services.h"
#include "engine/remote_files.h"
#include "engine/remote_protocol.h"
#include "engine/remote_rules.h"
#include "engine/serve_removals.h"
#include "engine/tree_hashes.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/held_directory.h"
#include "platform/path.h"
#include "platform/private_directory.h"
#include "platform/run_lock.h"
#include "platform/ssh_channel.h"
#include "platform/stream_landing.h"

namespace {

// Level 1 is zstd's choice for speed over size, as the catalog is packed while the near side waits
// for it.
constexpr int kCompressionLevel = 1;

// One remote session: Run() reads frames one after another and hands each to a method that writes
// its answer to writer_. Open() must succeed before anything but a guard check or a goodbye, and
// Lock() must make landing_ before files can be landed.
class Server {
 public:
  Server(int in, int out) : in_(in), out_(out), reader_(in), writer_(out) {}
  int Run();

 private:
  bool Open(PayloadReader& in);
  void Lock();
  void Catalog(PayloadReader& in, bool by_rules);
  void Send(PayloadReader& in);
  void Results();
  void Hash(PayloadReader& in);
  // Returns false so that Open() can refuse and fail in one statement, after which Run() ends. The
  // code is 0 for a missing root, 1 for a recipient that is no directory and 2 for the rest, whose
  // reason is in the text.
  bool Refuse(std::uint8_t why, const std::string& text) {
    writer_.Write(FrameType::kRefused, PayloadWriter().U8(why).Text(text).bytes());
    writer_.Flush();
    return false;
  }

  /// What was written goes out before this side waits for more input:
  /// the near side may be waiting for it.
  /// The outcomes of copies still landing go out while this side waits.
  bool ReadFrame(Frame* frame) {
    // Loops only while no frame is buffered and no input is there. With no copy waiting it leaves
    // and blocks in Read(); otherwise it wakes for input or an outcome, so a finished copy is
    // reported even when the near side sends nothing.
    while (!reader_.HasFrame() && !platform::InputWaiting(in_)) {
      Results();
      writer_.Flush();
      if (!landing_ || landing_->waiting() == 0) break;
      landing_->WaitForInputOrOutcome(in_);
    }
    return reader_.Read(frame);
  }

  int in_;
  int out_;
  FrameReader reader_;
  FrameWriter writer_;
  std::string root_;
  bool recipient_ = false;
  // Empty until Open() has made it. It holds the catalog while that is streamed, and it is handed
  // to the run lock.
  std::string work_directory_;
  platform::RunLock lock_;
  // Before the landing, which asks its keeper until it goes.
  ServedRecipient recipient_work_;
  // Null until Lock() has taken the run lock, and null for a sender throughout. The null tests in
  // Run() are what keep files from being written to a tree that is not locked.
  std::unique_ptr<platform::StreamLanding> landing_;
  platform::HeldDirectory held_root_;
  SourceTree sources_;
  /// The run's rules for the scan, as the near side sent them.
  ReceivedRules rules_;
};

/// What a relative path of the near side's must be: below the root, named
/// level by level, never "..", never absolute.
bool StaysBelowRoot(std::string_view relative) {
  // A NUL is refused because system calls end a path there: the name opened would be shorter than
  // the name checked.
  return !relative.empty() && relative.front() != platform::kPathSeparator &&
         relative.find('\0') == std::string_view::npos && platform::StaysInsideTree(relative);
}

bool Server::Open(PayloadReader& in) {
  root_ = in.Text();
  recipient_ = in.U8() == 1;
  writer_.set_rate(in.U64());
  while (root_.size() > 1 && root_.back() == platform::kPathSeparator) root_.pop_back();
  // Checked after trailing separators are gone, so "/srv/data//" is taken as "/srv/data", while
  // "/" alone is kept by the size test above.
  if (in.bad() || root_.empty() || root_.front() != platform::kPathSeparator ||
      !platform::StaysInsideTree(root_) || root_.find('\0') != std::string::npos)
    return Refuse(2, "not an absolute path without \"..\"");
  if (!platform::PathExists(root_)) return Refuse(0, "missing");
  // Asked only of a recipient, so that the near side can tell this case by its own code; a sender
  // that is no directory is left to the opening below.
  if (recipient_ && platform::IsExistingNonDirectory(root_)) return Refuse(1, "not a directory");
  std::string err;
  if (!platform::HeldDirectory::OpenRoot(root_, &held_root_, &err) || !sources_.Open(root_, &err))
    return Refuse(2, err);
  // A TMPDIR that is set but empty counts as unset; otherwise the directory would be made in the
  // file system's root.
  const char* temp = std::getenv("TMPDIR");
  std::string base = temp && *temp ? temp : "/tmp";
  work_directory_ = platform::MakeFreshPrivateDirectory(base + "/velmar-serve-", &err);
  if (work_directory_.empty()) return Refuse(2, err);
  platform::TimeResolution resolution = platform::SystemFileSystems().ResolutionOf(root_);
  // A versions folder is not carried out remotely yet: the near side
  // refuses such a run rather than ignore it.
  platform::EntryStatus pattern_file, versions_folder;
  held_root_.Status(kPatternFileName, &pattern_file, nullptr);
  held_root_.Status(kVersionsFolderName, &versions_folder, nullptr);
  // The near side reads these fields by position: the way times are kept, whether a pattern file
  // is there, whether a versions folder is there, then the machine's identity.
  writer_.Write(FrameType::kOpened,
                PayloadWriter()
                    .U8(resolution == platform::TimeResolution::kTwoSeconds ? 1 : 0)
                    .U8(pattern_file.kind != platform::EntryKind::kMissing ? 1 : 0)
                    .U8(versions_folder.kind != platform::EntryKind::kMissing ? 1 : 0)
                    .Text(platform::MachineIdentity())
                    .bytes());
  writer_.Flush();
  return true;
}

void Server::Lock() {
  std::string err;
  // 0 is taken, 1 is busy and 2 is failed. Starting at 2 lets the sender's case and a failed lock
  // leave it as it is, with the reason in err.
  std::uint8_t result = 2;
  if (!recipient_) {
    err = "the sender is not locked";
  } else {
    switch (lock_.Take(work_directory_, root_, &err)) {
      case platform::LockResult::kTaken:
        result = 0;
        // Made only once the lock is held, as landing writes to the tree. If it cannot be opened,
        // the answer is 2 even though the lock was taken.
        landing_ = std::make_unique<platform::StreamLanding>();
        if (!landing_->Open(root_, &err)) result = 2;
        break;
      case platform::LockResult::kBusy:
        result = 1;
        break;
      case platform::LockResult::kFailed:
        break;
    }
  }
  writer_.Write(FrameType::kLocked, PayloadWriter().U8(result).Text(err).bytes());
  writer_.Flush();
}

// Writes the whole catalog to a file in the work directory, then packs that file into kCatalogData
// frames. The count and the gaps are known only after the scan and follow in kCatalogEnd, which
// also tells the near side that no more data comes.
void Server::Catalog(PayloadReader& in, bool by_rules) {
  ServeOperator ops(writer_, in_, in.U8() != 0);
  std::string file = work_directory_ + "/catalog.txt";
  std::string pattern = root_ + platform::kPathSeparator + "*";
  CatalogGaps gaps;
  // Left-out entries are named below the root, as a local run names them.
  LeftOutNames left_out;
  left_out.set_root(root_);
  // Listed on workers ahead of the scan, as a local run lists its recipient.
  TreeListing listing(CatalogStartDirectory(pattern), TreeListing::WorkersForThisMachine());
  // A null rules pointer gives the whole catalog, for kWholeCatalog; otherwise the rules received
  // so far apply, so kRules frames must come before kCatalog.
  unsigned count = BuildCatalog(ops, file.c_str(), pattern.c_str(), &gaps,
                                by_rules ? &rules_.rules() : nullptr, &listing, nullptr, &left_out);
  std::ifstream catalog(file, std::ios::binary);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kCompressionLevel);
  std::string plain(ZSTD_CStreamInSize() * 8, '\0');
  std::string packed(ZSTD_CStreamOutSize(), '\0');
  bool ended = false;
  while (!ended) {
    catalog.read(plain.data(), static_cast<std::streamsize>(plain.size()));
    std::size_t got = static_cast<std::size_t>(catalog.gcount());
    // A short read marks the end. A catalog that fills the buffer exactly takes one more read of 0
    // bytes, and that pass closes the zstd frame.
    ended = got < plain.size();
    ZSTD_inBuffer input{plain.data(), got, 0};
    ZSTD_EndDirective directive = ended ? ZSTD_e_end : ZSTD_e_continue;
    for (bool done = false; !done;) {
      ZSTD_outBuffer output{packed.data(), packed.size(), 0};
      std::size_t left = ZSTD_compressStream2(context.get(), &output, &input, directive);
      if (ZSTD_isError(left)) break;
      // zstd may take input and hold it back without giving output; no empty frame is sent for
      // such a step.
      if (output.pos > 0)
        writer_.Write(FrameType::kCatalogData, std::string_view(packed.data(), output.pos));
      // Midway, a step is done once the input is used up, as zstd keeps the rest for later. At the
      // end it must go on until 0 is returned, or the tail still held by zstd would be lost.
      done = ended ? left == 0 : input.pos == input.size;
    }
  }
  catalog.close();
  std::remove(file.c_str());
  PayloadWriter end;
  // Each list is preceded by its length, as the reader has no other way to tell where the
  // directories end and the next list begins.
  end.U32(count).U8(ops.IsClosed() ? 1 : 0);
  end.U32(static_cast<std::uint32_t>(gaps.directories.size()));
  for (const std::string& directory : gaps.directories) end.Text(directory);
  end.U32(static_cast<std::uint32_t>(gaps.fill_ended.size()));
  for (const FillEndedPath& path : gaps.fill_ended) end.U64(path.record).Text(path.path);
  writer_.Write(FrameType::kCatalogEnd, end.bytes());
  writer_.Flush();
}

void Server::Send(PayloadReader& in) {
  std::uint64_t tag = in.U64();
  std::string relative = in.Text();
  bool make_directories = in.U8() != 0;
  // A refusal is an ordinary kResult under the request's tag, so it fails this one file and the
  // session goes on.
  auto refuse = [&](const std::string& reason) {
    writer_.Write(FrameType::kResult, ResultPayload(tag, false, false, reason));
  };
  if (recipient_ || !held_root_.valid()) return refuse("the far tree is not the sender");
  if (!StaysBelowRoot(relative)) return refuse(relative + ": path leaves the entry's directory");
  std::string err;
  std::string shown;
  platform::Descriptor file;
  platform::EntryStatus status;
  if (!sources_.OpenFile(relative, &file, &status, &shown, &err)) return refuse(err);
  // Nothing is flushed here: ReadFrame() does that before it waits, so several small files asked
  // for in a row can go out together.
  SendFile(
      tag, relative, make_directories, file, status, shown,
      [this](FrameType type, std::string_view payload) { return writer_.Write(type, payload); },
      // A near side that stopped has ended what this side reads.
      [this] { return platform::PipeHungUp(in_); });
}

void Server::Hash(PayloadReader& in) {
  std::uint32_t count = in.U32();
  std::vector<std::string> relatives;
  std::vector<bool> refused;
  for (std::uint32_t i = 0; i < count && !in.bad(); ++i) {
    relatives.push_back(in.Text());
    refused.push_back(!StaysBelowRoot(relatives.back()));
    // A refused name keeps its place as ".", since answers are matched by position. For "a", "/b",
    // "c" three hashes come back, and the second is sent as unread with the refusal as its reason.
    if (refused.back()) relatives.back() = ".";
  }
  ServeOperator watch(writer_, in_, false);
  std::vector<FileHash> hashes =
      HashFiles(root_, relatives, 0, [&watch] { return watch.StopRequested(); });
  PayloadWriter answer;
  answer.U32(static_cast<std::uint32_t>(hashes.size()));
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const FileHash& hash = hashes[i];
    // The reasons are cut because the answers for all the files share one frame.
    std::string why = refused[i] ? "path leaves the entry's directory" : hash.err.substr(0, 256);
    answer.U8(hash.read && !refused[i] ? 1 : 0).U64(hash.low).U64(hash.high).Text(why);
  }
  writer_.Write(FrameType::kHashed, answer.bytes());
}

// Sends the outcomes that are ready, which may belong to files ended several frames ago; the tag
// tells the near side which. It does not flush, so callers that need them out at once must.
void Server::Results() {
  if (!landing_) return;
  for (const platform::LandedCopy& landed : landing_->TakeOutcomes()) {
    writer_.Write(FrameType::kResult,
                  ResultPayload(landed.tag, landed.landed, landed.existed, landed.reason));
  }
}

int Server::Run() {
  // Without this, a write after the near side has gone would end the process by a signal. Now it
  // fails, and the loop sees that through writer_.failed().
  platform::IgnoreBrokenPipes();
  std::string magic(kProtocolMagic);
  // The magic goes first, outside any frame.
  if (platform::WritePipe(out_, magic.data(), magic.size()) != static_cast<long>(magic.size()))
    return 1;
  writer_.Write(FrameType::kHello, PayloadWriter().U32(kProtocolVersion).bytes());
  writer_.Flush();
  Frame frame;
  if (!reader_.Read(&frame) || frame.type != FrameType::kHello) return 1;
  PayloadReader hello(frame.payload);
  std::uint32_t near_version = hello.U32();
  // The versions must be equal: neither side falls back to an older one, as the payloads carry
  // fields by position only.
  if (near_version != kProtocolVersion) {
    std::fprintf(stderr, "velmar-cli serve: protocol version %u here, %u on the near side\n",
                 kProtocolVersion, near_version);
    return 1;
  }
  bool opened = false;
  while (ReadFrame(&frame)) {
    PayloadReader in(frame.payload);
    // A guard file may be looked for on a machine whose tree the run does not open.
    if (!opened && frame.type != FrameType::kOpen && frame.type != FrameType::kBye &&
        frame.type != FrameType::kGuard)
      return 1;
    switch (frame.type) {
      case FrameType::kOpen:
        // A second kOpen ends the session, since the root, the lock and the rules belong to one
        // tree.
        if (opened || !Open(in)) return 1;
        opened = true;
        break;
      case FrameType::kLock:
        Lock();
        break;
      case FrameType::kCatalog:
        Catalog(in, true);
        break;
      case FrameType::kWholeCatalog:
        Catalog(in, false);
        break;
      case FrameType::kFileBegin: {
        FileBegin begin = ReadFileBegin(frame.payload);
        // This one result answers for the whole file: its kFileData and kFileEnd frames still
        // arrive and are passed over, as landing_ is null there too.
        if (!landing_) {
          writer_.Write(FrameType::kResult,
                        ResultPayload(begin.tag, false, false, "the far tree is not locked"));
          break;
        }
        landing_->Begin(begin.tag, begin.relative, begin.make_directories, begin.mode, begin.access,
                        begin.modification);
        break;
      }
      case FrameType::kFileData:
        if (landing_) landing_->Write(frame.payload);
        break;
      case FrameType::kFileEnd: {
        bool whole = in.U8() != 0;
        if (landing_) landing_->End(whole, in.Text());
        Results();
        break;
      }
      case FrameType::kGet:
        Send(in);
        break;
      case FrameType::kHash:
        Hash(in);
        break;
      case FrameType::kFlush:
        // The order matters: copies are flushed, their outcomes written, and only then kFlushed,
        // so the near side has those outcomes when it reads the answer.
        if (landing_) landing_->Flush();
        Results();
        writer_.Write(FrameType::kFlushed);
        writer_.Flush();
        break;
      case FrameType::kPatternFile:
        SendPatternFile(held_root_, [this](FrameType type, std::string_view payload) {
          return writer_.Write(type, payload);
        });
        writer_.Flush();
        break;
      case FrameType::kRules:
        // Rules get no answer; they gather in rules_ until a catalog is asked for. A broken one
        // ends the run, as a scan with a rule missing could list what should be left out.
        if (!rules_.Take(frame.payload)) return 1;
        break;
      case FrameType::kGuard:
        writer_.Write(FrameType::kGuarded, GuardAnswer(frame.payload));
        writer_.Flush();
        break;
      case FrameType::kBye:
        writer_.Flush();
        if (!work_directory_.empty()) platform::RemoveDirectory(work_directory_);
        return 0;
      default:
        // What is left goes to recipient_work_ with the session's present state. landing_ is null
        // here when no lock was taken, and a frame it does not accept ends the session.
        if (!recipient_work_.Handle({writer_, in_, root_, held_root_, recipient_, landing_.get(),
                                     rules_.rules(), work_directory_},
                                    frame))
          return 1;
        break;
    }
    if (writer_.failed()) return 1;
  }
  // Reached when the input ends without a kBye: the work directory is still removed, but the run
  // counts as failed.
  if (!work_directory_.empty()) platform::RemoveDirectory(work_directory_);
  return 1;
}

}  // namespace

// Returns 0 only for a session the near side ended with kBye, else 1.
int ServeRemote(int in, int out) {
  Server server(in, out);
  return server.Run();
}
