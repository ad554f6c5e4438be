// The serving side's part of the removals of a run whose recipient it
// holds: the files a mirror removes, the directories that hold no file, the
// deletion program of delete-and-copy-all; and, for a sender it holds,
// which directories are there.
#pragma once

#include <string>

#include "engine/remote_protocol.h"
#include "platform/held_directory.h"

/// What the serving side knows of its tree.
struct ServedTree {
  FrameWriter& out;
  int in;  ///< the near side's frames, whose end stops the work
  const std::string& root;
  const platform::HeldDirectory& held_root;
  bool recipient;
  bool locked;  ///< the run lock is held: the tree may be changed
};

/// Carries out one removal frame (40 and up); false when `frame` is none.
bool ServeRemovalFrame(const ServedTree& tree, const Frame& frame);
