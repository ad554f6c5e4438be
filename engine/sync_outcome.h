// How a run ended, apart from the run itself: the run log and the front ends
// read it without the run's header.
#pragma once

/// How a run ended, for callers that report it (the console's exit status).
enum class SyncOutcome {
  kStopped,      ///< a check failed
  kBusy,         ///< a guard file exists or another run holds the lock: try later
  kCancelled,    ///< the operator said Cancel to a run-wide question
  kFinished,     ///< the run ended and nothing failed
  kFailures,     ///< the run ended, but something could not be copied or deleted
  kInterrupted,  ///< the operator stopped the run while it copied
};
