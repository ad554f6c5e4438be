// The rules of one run: the pattern files at the sender's and the
// recipient's roots and the console's own, read once before the scans, and
// the same rules as switches for the helper programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/exclusions.h"
#include "engine/operator_services.h"
#include "engine/rules_file.h"
#include "engine/run_features.h"
#include "engine/trusted_file.h"

/// The pattern file at `path`, looked at by the rule for a tree's own files
/// (engine/trusted_file.h), its directory standing for the tree's root.
TrustedFile LookAtPatternFile(const std::string& path);

/// How ReadRunExclusions looks at a pattern file, by its path.
using PatternFileLook = std::function<TrustedFile(const std::string& path)>;

/// Reads the rules of a run between `sender_root` and `recipient_root`; the
/// files obeyed go to `obeyed`. Another user's pattern file at a root is
/// named and ignored. A pattern file of the user's own that cannot be used,
/// and a file --exclude-from names that is missing or not to be obeyed, show
/// their message and give false: the run must not go on without its rules.
bool ReadRunExclusions(OperatorServices& ops, const RunFeatures& features,
                       const std::string& sender_root, const std::string& recipient_root,
                       Exclusions* exclusions, std::vector<std::string>* obeyed,
                       const PatternFileLook& look = LookAtPatternFile);

/// The switches that give the helper programs the same rules: /IGNORE:FILE
/// for each pattern file obeyed, /IGNORE-PATTERN:P for each console rule,
/// and /TREE-OWN:NAME for a versions folder at either root, which the
/// programs never copy nor remove; none
/// when there is nothing of these, so their command lines stay as they were.
std::vector<std::string> ExclusionSwitches(const RunFeatures& features,
                                           const std::vector<std::string>& obeyed,
                                           const std::string& sender_root,
                                           const std::string& recipient_root);

/// The switches for a run whose rules were read on two machines: all of
/// `rules` in one `file`, written below `prefix`, none when there are none,
/// then the tree's own entries as ExclusionSwitches gives them; false, with
/// why, when the file cannot be written.
bool RulesSwitches(const Exclusions& rules, const std::string& prefix,
                   const std::string& sender_root, const std::string& recipient_root,
                   RulesFile* file, std::vector<std::string>* switches, std::string* err);
