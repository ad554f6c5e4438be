// The rules of one run: the pattern files at the sender's and the
// recipient's roots and the console's own, read once before the scans, and
// the same rules as switches for the helper programs.
#pragma once

#include <string>
#include <vector>

#include "engine/exclusions.h"
#include "engine/operator_services.h"
#include "engine/run_features.h"

/// Reads the rules of a run between `sender_root` and `recipient_root`. A
/// pattern file that is there but cannot be read shows its message and
/// gives false: the run must not go on without the rules it was given.
bool ReadRunExclusions(OperatorServices& ops, const RunFeatures& features,
                       const std::string& sender_root, const std::string& recipient_root,
                       Exclusions* exclusions);

/// The switches that give the helper programs the same rules: /IGNORE:FILE
/// for each pattern file there is, /IGNORE-PATTERN:P for each console rule,
/// and one that keeps a versions folder at either root; none when there is
/// nothing of these, so their command lines stay as they were.
std::vector<std::string> ExclusionSwitches(const RunFeatures& features,
                                           const std::string& sender_root,
                                           const std::string& recipient_root);
