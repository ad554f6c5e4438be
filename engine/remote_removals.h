// The near side of the removals in a tree on another machine: a mirror's,
// carried out there and reported per file, the deletion program of
// delete-and-copy-all run there, and the far sender's directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/copy_programs.h"
#include "engine/mirror_removals.h"
#include "engine/operator_services.h"
#include "engine/remote_link.h"

/// Reports a far side's kEvent or shows its kMessage; false for any other frame.
bool RelayFarReport(OperatorServices& ops, const Frame& frame);

/// A mirror's removals in the far recipient of `link`.
class RemoteRemovals : public FarRemovals {
 public:
  RemoteRemovals(RemoteLink& link, OperatorServices& ops, bool keeps_versions)
      : link_(link), ops_(ops), keeps_versions_(keeps_versions) {}
  bool KeepsVersions() const override { return keeps_versions_; }
  RemovalResult RemoveFiles(const std::vector<std::string>& relatives) override;
  std::vector<std::string> FileFreeDirectories() override;
  void RemoveDirectories(const std::vector<std::string>& directories) override;

 private:
  RemoteLink& link_;
  OperatorServices& ops_;
  bool keeps_versions_;
};

/// The directories of the far sender of `link`, asked for one at a time.
class RemoteSenderDirectories : public SenderDirectories {
 public:
  RemoteSenderDirectories(RemoteLink& link, OperatorServices& ops) : link_(link), ops_(ops) {}
  bool Holds(std::string_view relative) override;

 private:
  RemoteLink& link_;
  OperatorServices& ops_;
};

/// The far recipient's kept versions, opened for this run.
struct FarVersions {
  bool usable = false;  ///< false: the run must not go on (its message is shown)
  bool on = false;
  bool mirror = false;  ///< the setting file asks for a mirror
};
FarVersions OpenFarVersions(RemoteLink& link, OperatorServices& ops);
/// How many files the far side kept so far, and in which folder (as
/// messages show it, with the host).
unsigned FarKeptVersions(RemoteLink& link, OperatorServices& ops, const std::string& far_root,
                         std::string* run_folder);
/// Removes the far recipient's oldest runs' folders; false with the reason.
bool PruneFarVersions(RemoteLink& link, OperatorServices& ops, std::string* err);

/// Runs the deletion program on the far recipient of `link`, each file it
/// removed reported as a local run reports it; false when it failed.
bool EmptyFarRecipient(RemoteLink& link, OperatorServices& ops, ProgramsTally* tally);
