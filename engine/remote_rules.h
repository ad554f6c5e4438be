// A run's rules and checks made on the side that holds the tree: the root's
// pattern file looked at there, the run's rules carried to that side's scan,
// and a guard file looked for on the machine its Path names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/exclusions.h"
#include "engine/remote_files.h"
#include "engine/remote_protocol.h"
#include "engine/trusted_file.h"
#include "platform/held_directory.h"

/// Far side: the answer to kPatternFile for the tree held at `root`, as
/// kPatternFileIs frames; the text goes in pieces, as a file may fill a frame.
void SendPatternFile(const platform::HeldDirectory& root, const FrameSink& send);

/// Near side: what the kPatternFileIs frames that `next` gives, up to the
/// last piece, say of the far root's pattern file; false when the far side
/// is gone or broke the protocol.
bool ReceivePatternFile(const std::function<bool(Frame*)>& next, TrustedFile* file);

/// Near side: every rule of the run as kRules frames, for the far side's scan.
void SendRules(const Exclusions& rules, const FrameSink& send);

/// Far side: the rules that kRules frames carry, taken one frame at a time.
class ReceivedRules {
 public:
  /// False for a frame that breaks the protocol.
  bool Take(std::string_view payload);
  const Exclusions& rules() const { return rules_; }

 private:
  Exclusions rules_;
  std::string pending_;
};

/// Far side: the kGuarded payload for a kGuard frame's path: whether
/// something other than a directory is there, as a local guard is told.
std::string GuardAnswer(std::string_view payload);

/// Near side: reads a kGuarded payload; false for a broken one.
bool ReadGuardAnswer(std::string_view payload, bool* there);
