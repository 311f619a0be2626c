// A verification run from the press of Verify to the last line of its report: the
// pre-flight checks, the worker that carries the long work, and the ways to stop it.
#pragma once

namespace kelvara {

class WindowPort;
struct VerifyState;

// How StartVerify left things. The window needs none of it; the command-line verifier
// turns it into its exit status.
enum class StartResult {
  Refused,    // a pre-flight check failed; its message is in the log
  Declined,   // both paths are the same and the answer was no; the log is empty
  Decided,    // a single-file verdict was reached at once, without a worker
  Started,    // the worker runs; `running` clears when it ends
  NotStarted  // the worker thread could not be started; said in the log
};

// The Verify command: clears the log, checks the paths of the chosen mode and either
// decides at once (single file without a data comparison) or tells the port of the run's
// first stage and starts the worker. Window thread.
StartResult StartVerify(VerifyState& state, WindowPort& port);

// The worker's procedure: runs the passes of the chosen mode and writes the closing lines;
// clears `running` as its very last act. Worker thread.
void VerifyWorker(VerifyState& state, WindowPort& port);

// The Stop command: appends the stop line and raises abortRequested; never waits.
// Window thread.
void StopVerify(VerifyState& state, WindowPort& port);

// The window is closing: raises abortRequested without a line. Window thread.
void AbortOnClose(VerifyState& state);

}  // namespace kelvara
