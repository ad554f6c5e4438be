// Every file below a tree's root, with its record fields, for the copy and
// delete programs' reports.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/run_report.h"

/// Told of one file: its path below the root and its fields as a catalog
/// would write them.
using TreeFileVisitor = std::function<void(std::string_view relative, const FileFields& fields)>;

/// Visits every file below `root`, in every directory, those whose names
/// begin with a dot too: what the copy programs copy with /E /H and what the
/// delete program removes; staged copies left by an interrupted run are not
/// files. A directory that cannot be listed is passed by.
void ForEachFileBelow(const std::string& root, const TreeFileVisitor& visit);
