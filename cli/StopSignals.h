// Ctrl-C and SIGTERM. They stay blocked in every thread but one of their own, which takes
// them as they come, whatever the other threads are blocked in (an open of a pipe with no
// writer, a request to a FUSE server that was stopped, a write that never ends): the first
// is held for the main thread, which stops the run at its own pace (WaitForStopSignal);
// the second ends the process at once. While nothing is under way that a stop could end
// in order (a manifest being read), the first ends the process at once too (EndOnStop).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kelvara::cli {

// Blocks SIGINT and SIGTERM in the calling thread and starts the thread that takes them.
// Threads started afterwards inherit the mask, so call it in main before any thread exists.
void BlockStopSignals();

// Waits up to `timeout` for a stop signal to be taken and takes it. Returns the signal
// number, or 0 when none came or WakeMainThread cut the wait short. Main thread.
int WaitForStopSignal(std::chrono::milliseconds timeout);

// Whether a stop signal is waiting; takes it if so. Never blocks. Main thread.
bool TakeStopSignal();

// Cuts the main thread's WaitForStopSignal short. Any thread.
void WakeMainThread();

// Until HoldStops, a stop signal ends the process at once, as not finished, with
// `stdoutText` written to standard output and `stderrText` to standard error first (the
// --json verdict line, the line that says what was stopped). Main thread.
void EndOnStop(std::string_view stdoutText, std::string_view stderrText);
// From now on the first stop signal is held for the main thread again. Main thread.
void HoldStops();

// Ends the process at once with `status`, without waiting for the worker and without
// running destructors, as a second stop signal does. Main thread.
[[noreturn]] void ExitNow(int status);

// A file that an exit through a signal, or ExitNow, removes (a manifest's temporary file);
// empty: none. Main thread, while no stop signal can end the process.
void RemoveOnExit(const std::string& path);

// Whether the progress line is on show, so that an exit through a signal can erase it.
// Set by the progress display.
void SetProgressLineShown(bool shown);

}  // namespace kelvara::cli
