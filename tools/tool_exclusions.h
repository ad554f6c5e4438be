// The pattern switches our deltree, xcopy and xcopy32 take besides their
// fixed command lines: /IGNORE:FILE names a pattern file, /IGNORE-PATTERN:P
// one pattern, both read against the tree's root as a run reads them.
#pragma once

#include <string>

#include "engine/exclusions.h"

namespace tools {

/// Takes every /IGNORE: and /IGNORE-PATTERN: word out of `argv` (shifting
/// the rest down and lowering `argc`) into `exclusions`. False, with the
/// reason in `err`, when a named pattern file cannot be read.
bool TakeExclusionSwitches(int* argc, char** argv, Exclusions* exclusions, std::string* err);

/// The rule that leaves out `relative` (its path below the tree's root), or
/// nullptr; names the entry on standard error when there is one.
const ExclusionRule* Excluded(const char* program, const Exclusions& exclusions,
                              const std::string& relative, bool is_directory,
                              const std::string& shown);

}  // namespace tools
