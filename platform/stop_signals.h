// The one way a run is stopped: by SIGINT, SIGTERM or SIGHUP from outside,
// or by a request from inside the process, which does what a Ctrl-C does.
#pragma once

namespace platform {

/// SIGINT, SIGTERM and SIGHUP stop the run instead of ending the process:
/// from then on StopSignal() gives the signal's number, and every program
/// started through StartHidden is sent the same signal (to its whole process
/// group). Call once, before any thread is started: the signals are blocked
/// in every thread and taken by one thread of its own, so no system call
/// elsewhere is interrupted by them.
void CatchStopSignals();

/// Stops the run as `signal` (SIGINT: as Ctrl-C would) coming from outside
/// would: StopSignal() gives it from now on, the started programs' process
/// groups are sent it, and a question being asked is answered with Cancel.
/// May be called from any thread; with the signals caught it goes the same
/// way as one from outside, else it is handled on the calling thread. Only
/// the first stop counts.
void RequestStop(int signal);

/// Where our parent gave us the read end of a pipe that closes when it ends
/// (TieStartedProgramsToThisProcess in platform/process.h), its end stops
/// the run as a SIGHUP would. Call after CatchStopSignals; nothing when no
/// such pipe was given.
void StopWhenParentEnds();

/// The first stop signal that came; 0 while none has (or none is caught).
int StopSignal();

/// A descriptor that becomes readable once a stop came, for a wait that
/// must end with it (poll it, never read it); -1 while the signals are not
/// caught.
int StopDescriptor();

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
