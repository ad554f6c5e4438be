#pragma once

namespace platform {

/// SIGINT, SIGTERM and SIGHUP stop the run instead of ending the process:
/// from then on StopSignal() gives the signal's number, and every program
/// started through StartHidden is sent the same signal (to its whole process
/// group). Call once, before any thread is started: the signals are blocked
/// in every thread and taken by one thread of its own, so no system call
/// elsewhere is interrupted by them.
void CatchStopSignals();

/// The first stop signal that came; 0 while none has (or none is caught).
int StopSignal();

/// "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other.
const char* StopSignalName(int signal);

/// While one lives, a stop signal makes a blocking read of the thread that
/// made it fail, as at the end of the input: a question being asked is then
/// answered with Cancel.
class InterruptibleRead {
 public:
  InterruptibleRead();
  ~InterruptibleRead();
  InterruptibleRead(const InterruptibleRead&) = delete;
  InterruptibleRead& operator=(const InterruptibleRead&) = delete;
};

}  // namespace platform
