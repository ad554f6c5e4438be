#pragma once

#include "platform/stop_signals.h"

namespace tools {

// The stop line names the signal as velmar-cli's does.
using platform::StopSignalName;

/// From now on SIGINT, SIGTERM and SIGHUP no longer end the program at once:
/// the walk sees the first of them through StopSignal() and stops cleanly.
void CatchStopSignals();

/// The first stop signal that came, 0 while none did.
int StopSignal();

/// The exit status of a program that a signal stopped: 128 + its number.
inline int StoppedStatus(int signal) { return 128 + signal; }

}  // namespace tools
