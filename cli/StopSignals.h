// Ctrl-C and SIGTERM. They stay blocked in every thread, so that the main thread alone
// takes them, at its own pace, with WaitForStopSignal; after the first one, a second
// ends the process at once, wherever the main thread is. Only a write of the report lets
// them in meanwhile: a reader that never reads blocks it for good, and the writer may be
// the main thread itself.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kelvara::cli {

// Blocks SIGINT and SIGTERM in the calling thread. Threads started afterwards inherit the
// mask, so call it in main before any thread exists.
void BlockStopSignals();

// Waits up to `timeout` for SIGINT or SIGTERM and takes it. Returns the signal number, or
// 0 when none came or WakeMainThread cut the wait short. Main thread, while the signals
// are blocked.
int WaitForStopSignal(std::chrono::milliseconds timeout);

// Whether a stop signal is waiting; takes it if so. Never blocks. Main thread.
bool TakeStopSignal();

// Cuts the main thread's WaitForStopSignal short. Any thread.
void WakeMainThread();

// From now on the next SIGINT or SIGTERM ends the process at once, as not finished, even
// while the main thread is blocked in a write. Main thread, once.
void ExitOnNextStopSignal();

// Writes all of `text` to `fd` (see WriteAll) with the stop signals let in meanwhile, in
// case the write never ends: the first is held for WaitForStopSignal, and the next ends the
// process at once, as not finished. Any thread.
bool WriteLettingStopsIn(int fd, std::string_view text);

// Ends the process at once with `status`, without waiting for the worker and without
// running destructors. Erases the progress line first.
[[noreturn]] void ExitNow(int status);

// A file that an exit through a signal, or ExitNow, removes (a manifest's temporary file);
// empty: none. Main thread, while no stop signal can end the process.
void RemoveOnExit(const std::string& path);

// Whether the progress line is on show, so that an exit through a signal can erase it.
// Set by the progress display.
void SetProgressLineShown(bool shown);

}  // namespace kelvara::cli
