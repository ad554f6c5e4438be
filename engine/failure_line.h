// The standard-error line of a failed operation.
#pragma once

#include <string>
#include <string_view>

#include "engine/run_report.h"

/// The line a front end prints on standard error for a kFail event, with
/// its line end, the path and the reason escaped as a per-file line's, e.g.
///   velmar-cli: cannot copy 'docs/plan.txt': openat(docs): Permission denied
std::string FailureLine(std::string_view program, const RunEvent& event);
