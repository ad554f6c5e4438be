// The serving side's part of the work on a recipient it holds, beyond the
// landing of copies: the files a mirror removes, the directories that hold
// no file, the deletion program of delete-and-copy-all, the kept versions;
// and, for a sender it holds, which directories are there.
#pragma once

#include <memory>
#include <string>

#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/remote_protocol.h"
#include "engine/serve_operator.h"
#include "platform/held_directory.h"
#include "platform/stream_landing.h"

/// What the serving side knows of its tree.
struct ServedTree {
  FrameWriter& out;
  int in;  ///< the near side's frames, whose end stops the work
  const std::string& root;
  const platform::HeldDirectory& held_root;
  bool recipient;
  /// The landing of streamed copies, once the run lock is held: the tree
  /// may be changed only then.
  platform::StreamLanding* landing;
  /// The run's rules as the near side sent them: what delete-and-copy-all
  /// leaves in place, as a local run's deletion does.
  const Exclusions& rules;
  /// Where the serving side may write its own files.
  const std::string& work_directory;
};

/// The recipient's work that lasts the run: its kept versions, once asked for.
class ServedRecipient {
 public:
  /// Carries out one frame of 40 and up; false when `frame` is none.
  bool Handle(const ServedTree& tree, const Frame& frame);

 private:
  void OpenVersions(const ServedTree& tree);
  void Empty(const ServedTree& tree, ServeOperator& ops);
  KeptVersions* versions() { return versions_.on() ? &versions_ : nullptr; }

  KeptVersions versions_;
  /// Tells what the landing keeps; lives as long as the landing asks it.
  std::unique_ptr<ServeOperator> keeper_ops_;
  std::unique_ptr<VersionsKeeper> keeper_;
};
