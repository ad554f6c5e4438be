// A run's closing summary or preview line, from its tally.
#pragma once

#include <string>

#include "engine/run_tally.h"

/// "Summary: 3 created, 2 overwritten, 5 kept, 0 declined, 0 failed in 1.2 s."
/// Deletions and left-out entries are named when there are any.
std::string SummaryLine(const RunTally& tally, double seconds);
/// "Preview: 3 to create, 2 to overwrite, 5 to keep." and so on.
std::string PreviewLine(const RunTally& tally);
