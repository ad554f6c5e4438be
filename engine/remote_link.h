// The near side of a run with a tree on another machine: the transport
// (ssh and `velmar-cli serve` behind it), the handshake, the far tree's
// checks, lock and catalog, and its copies.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog.h"
#include "engine/copy_carrier.h"
#include "engine/exclusions.h"
#include "engine/operator_services.h"
#include "engine/remote_entry.h"
#include "engine/remote_protocol.h"
#include "engine/run_features.h"
#include "engine/tree_hashes.h"
#include "engine/trusted_file.h"
#include "platform/file_system.h"
#include "platform/run_lock.h"
#include "platform/ssh_channel.h"
#include "platform/stream_landing.h"

/// What the far side holds, as the far tree's role in the run.
enum class FarRole : std::uint8_t { kSender = 0, kRecipient = 1 };

/// How opening the far tree ended.
enum class FarOpen {
  kOpened,
  kMissing,       ///< the path does not exist there
  kNotDirectory,  ///< the recipient's path is no directory there
  kFailed,        ///< no connection, no velmar-cli, another version: shown already
};

class RemoteLink {
 public:
  RemoteLink(const RemotePlace& place, const RemoteOptions& options, OperatorServices& ops);
  /// Says goodbye and waits a moment for the far side's end.
  ~RemoteLink();

  /// Starts the transport, shakes hands and opens the far tree for `role`.
  /// A failure other than a missing path has shown its message.
  FarOpen Open(FarRole role);
  /// Starts the transport and shakes hands, opening no tree: kOpened or
  /// kFailed, whose message is shown.
  FarOpen Connect();

  /// Looks at the far root's pattern file there, by the rule for a tree's
  /// own files; named "host:/root/.velmarignore".
  TrustedFile LookAtPatternFile();
  /// Hands the run's rules to the far side's scan.
  void SendRules(const Exclusions& rules);
  /// Whether something other than a directory is at `path` there; false
  /// with the message shown when the far side could not say.
  bool LookForGuardFile(const std::string& path, bool* there);
  /// How the far file system keeps times.
  platform::TimeResolution resolution() const { return resolution_; }
  /// The far root holds a versions folder.
  bool holds_versions() const { return holds_versions_; }
  /// The far side is this very machine (its host a name for it): its paths
  /// are this machine's.
  bool OnThisMachine() const;

  /// Takes the run lock on the far tree.
  platform::LockResult Lock(std::string* err);

  /// Asks for the far tree's catalog (the far side scans at once).
  void RequestCatalog(bool subdirectories);
  /// The same, with every entry of the tree: no rule of the run leaves one out.
  void RequestWholeCatalog();
  /// Writes the far tree's catalog into `catalog_file`, shows what its scan
  /// showed and reports what it reported; its count, 0 when it failed.
  /// With `held`, what the scan left out is kept there to be reported later.
  unsigned ReceiveCatalog(const std::string& catalog_file, CatalogGaps* gaps, bool* closed,
                          std::vector<Frame>* held = nullptr);

  /// Asks for the far tree's hashes of `relatives` (the far side hashes at
  /// once, on its own cores), then receives them, in the same order.
  void RequestHashes(const std::vector<std::string>& relatives);
  std::vector<FileHash> ReceiveHashes(std::size_t count);

  /// The copies of the pass, carried to or from the far side. `local_root` is
  /// the near side's tree.
  /// `keeper`, for a pull, is asked before a copy replaces a file here.
  std::unique_ptr<CopyCarrier> Copies(const std::string& local_root, Execution execution,
                                      platform::ReplaceKeeper* keeper = nullptr);

  /// The far tree as messages show it: "host:/path".
  std::string Shown() const;
  /// Why the connection failed, in ssh's words where it said something.
  std::string LostReason();
  bool lost() const { return lost_; }
  /// Ends what the far side reads, as a stopped run asks for nothing more:
  /// the far side gives up what it sends and ends; the link counts as lost.
  void HangUp();

  // For the carriers of this unit and the far side's other work.
  OperatorServices& ops() { return ops_; }
  bool Send(FrameType type, std::string_view payload = {});
  bool Flush();
  /// The next frame from the far side; false once it is gone.
  bool Next(Frame* frame);
  /// The same, without waiting: false when no frame is there yet.
  bool TryNext(Frame* frame);
  void MarkLost();

 private:
  void ReadFrames();
  std::vector<std::string> TransportWords() const;
  FarOpen Fail(const std::string& text);

  RemotePlace place_;
  RemoteOptions options_;
  OperatorServices& ops_;
  platform::SshChannel channel_;
  std::unique_ptr<FrameWriter> writer_;
  std::unique_ptr<FrameReader> reader_;
  platform::TimeResolution resolution_ = platform::TimeResolution::kExact;
  bool lost_ = false;
  bool pushing_ = false;
  bool holds_versions_ = false;
  std::string far_machine_;
  // Frames read ahead by the reader thread, so that the far side never waits
  // on a full pipe while this side writes.
  std::thread reading_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Frame> frames_;
  std::size_t queued_bytes_ = 0;
  bool ended_ = false;
  std::string read_error_;
};
