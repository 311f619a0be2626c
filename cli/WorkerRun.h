// What a run on the engine's worker thread needs of the process: descriptors enough for
// deep trees, a platform whose worker wakes the main thread as it ends, and the main
// thread's wait for it.
#pragma once

#include <atomic>
#include <functional>

#include "system/Platform.h"

namespace kelvara::cli {

// Deep trees hold two open descriptors per level, so allow as many as the system lets us.
void RaiseOpenFileLimit();

// The real platform, but a worker that ends wakes the main thread, so that a short run
// does not wait out the rest of a progress tick.
class WakingPlatform : public Platform {
 public:
  void StartThread(std::function<void()> body) override;
};

// Waits on the main thread until `running` is false, calling `tick` at once and every 50 ms
// (a tick cut short when the worker ends). The first stop signal calls `stop`, and the run
// ends as a stopped run does: every step of it looks for the stop between entries. Only a
// worker that has not ended three seconds later, which is blocked in the kernel (a request
// to a FUSE server that was stopped, a drive that no longer answers), is not waited for:
// `overdue` says what the end of the run would have said, and the process ends at once, as
// not finished; a second stop signal ends it at once too. Returns whether a stop signal
// came.
bool WaitForWorker(const std::atomic<bool>& running, const std::function<void()>& tick,
                   const std::function<void()>& stop, const std::function<void()>& overdue);

}  // namespace kelvara::cli
