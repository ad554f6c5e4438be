// The start button's command: one whole run, and how it ended.
#pragma once

#include <string>
#include <vector>

#include "engine/copy_programs.h"
#include "engine/operator_services.h"
#include "engine/run_features.h"
#include "engine/setup_table.h"
#include "engine/sync_outcome.h"

namespace platform {
class RunLock;
}

/// The start button's command: one whole run from the two list selections.
/// It holds the run lock (platform/run_lock.h) from before its first catalog
/// is written until it returns; a run that finds the lock held writes nothing.
/// A dry run reports what the run would do and changes nothing: it asks no
/// run-wide or per-file question, starts no program, and removes its catalogs.
SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        Execution execution = Execution::kReal);

/// The same, with the run lock taken in `lock`, where it stays after the
/// return until the caller releases it: the console keeps it until the copy
/// programs that the run started have ended.
SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        platform::RunLock& lock, Execution execution = Execution::kReal,
                        const RunFeatures& features = {});
