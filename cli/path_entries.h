// The two directories of a sync, named as setup.def entries or given as
// absolute paths on the command line, as rsync's users give them.
#pragma once

#include <string>
#include <string_view>

#include "cli/console_operator.h"
#include "cli/verbs.h"
#include "engine/setup_table.h"

/// A word that names a directory by its path rather than an entry: one that
/// begins with the separator.
bool IsPathWord(std::string_view word);

/// Fills `table` with what a run of `sender` and `recipient` needs and
/// selects the two in `ops`'s lists: setup.def when a word is an entry name
/// (or --setup names it), and an entry of its own for each path, which the
/// run then checks as it checks any entry. False once a message has said
/// why not.
bool ChooseEntries(const CliOptions& options, const std::string& sender,
                   const std::string& recipient, SetupTable& table, ConsoleOperator& ops);
