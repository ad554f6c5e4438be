// A run whose sender or recipient is on another machine: which one, the
// link to it, and the table the run works on once its checks are made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/content_check.h"
#include "engine/entry_checks.h"
#include "engine/remote_link.h"
#include "engine/run_exclusions.h"
#include "engine/run_features.h"
#include "engine/setup_table.h"

/// The far file system's way of keeping times, as its side told it.
class FixedResolution : public platform::FileSystemQuery {
 public:
  explicit FixedResolution(platform::TimeResolution resolution) : resolution_(resolution) {}
  platform::TimeResolution ResolutionOf(const std::string&) const override { return resolution_; }

 private:
  platform::TimeResolution resolution_;
};

/// The checks of a run's entries, a remote one made on its own machine
/// over a link opened for it.
class RemoteTrees : public LocalEntryPaths {
 public:
  RemoteTrees(OperatorServices& ops, const RemoteOptions& options) : ops_(ops), options_(options) {}

  /// Refuses two remote entries; notes which one is remote.
  bool Admit(const SetupEntry& sender, const SetupEntry& recipient) override;
  Found Find(const SetupEntry& entry, bool recipient) override;
  /// A guard whose Path names another machine is looked for there: over the
  /// run's link when it names the far entry's machine, else over one of its own.
  Guard LookForGuardFile(const SetupEntry& guard) override;
  /// A far entry and a local one are one directory when the far side is
  /// this very machine and names the same directory (a loopback host).
  platform::DirectoryRelation Relate(const SetupEntry& sender,
                                     const SetupEntry& recipient) override;

  /// One of the entries is remote and its link open.
  bool active() const { return link_ != nullptr; }
  bool sender_remote() const { return active() && !far_is_recipient_; }
  bool recipient_remote() const { return active() && far_is_recipient_; }
  RemoteLink& link() { return *link_; }

  /// `table` with the remote entry's Path as the far side names it: the
  /// catalogs, the comparison and the copies see the far tree's own paths.
  const SetupTable& Resolve(const SetupTable& table);

  /// How a run's pattern files are looked at: the far root's on its own
  /// machine, `far_root` being its path there, every other here.
  PatternFileLook PatternFiles(const std::string& far_root);

  /// The content check of `pairs` by hashes, each side hashing its own
  /// files (`near_root` here); the unreadable are named as the sides show them.
  ContentCheckResult CheckByHashes(const std::vector<EqualPair>& pairs,
                                   const std::string& near_root, const std::function<bool()>& stop);

  /// --checksum between the trees: the pairs the catalogs call equal whose
  /// XXH3-128 hashes, each computed on its own side, differ (or whose sizes
  /// do) go into `differing`.
  void DifferingContents(const std::string& sender_catalog, const std::string& sender_root,
                         const std::string& recipient_catalog, const std::string& recipient_root,
                         const std::function<bool()>& stop,
                         std::unordered_set<std::string>* differing);

 private:
  OperatorServices& ops_;
  RemoteOptions options_;
  std::unique_ptr<RemoteLink> link_;
  bool far_is_recipient_ = false;
  std::string remote_text_;  ///< the remote entry's Path as setup.def gives it
  SetupTable resolved_;
};
