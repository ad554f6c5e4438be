// The pattern switches our deltree, xcopy and xcopy32 take besides their
// fixed command lines: /IGNORE:FILE names a pattern file, /IGNORE-PATTERN:P
// one pattern, both read against the tree's root as a run reads them,
// /IGNORE-RULES:FILE a run's rules written by engine/rules_file, and
// /TREE-OWN:NAME an entry at the root that is the tree's own (its versions
// folder, the recipient's pattern file): never copied nor removed.
#pragma once

#include <string>
#include <vector>

#include "engine/exclusions.h"

namespace tools {

/// What a helper program leaves alone.
struct ToolRules {
  Exclusions patterns;
  std::vector<std::string> own;  ///< names at the root, from /TREE-OWN:
};

/// Takes every /IGNORE:, /IGNORE-PATTERN:, /IGNORE-RULES: and /TREE-OWN: word out of `argv`
/// (shifting the rest down and lowering `argc`) into `rules`. A pattern file
/// is read by the rule for a tree's own files; false, with the reason in
/// `err`, when one named is not to be obeyed.
bool TakeExclusionSwitches(int* argc, char** argv, ToolRules* rules, std::string* err);

/// Whether `relative` (its path below the tree's root) is left alone: one of
/// the tree's own entries or one a rule leaves out; names the entry once.
bool Excluded(const char* program, const ToolRules& rules, const std::string& relative,
              bool is_directory, const std::string& shown);

}  // namespace tools
