// The programs stop on the one stop mechanism the engine uses, and name the
// signal in their stop line as velmar-cli does.
#pragma once

#include "platform/stop_signals.h"

namespace tools {

/// From now on SIGINT, SIGTERM and SIGHUP no longer end the program at once:
/// the walk sees the first of them through StopSignal() and stops cleanly.
using platform::CatchStopSignals;
/// The first stop signal that came, 0 while none did.
using platform::StopSignal;
using platform::StopSignalName;

/// The exit status of a program that a signal stopped: 128 + its number.
inline int StoppedStatus(int signal) { return 128 + signal; }

}  // namespace tools
