// The process's side of a run on the worker thread.
#include "WorkerRun.h"

#include <sys/resource.h>

#include <chrono>
#include <optional>

#include "report/ExitStatus.h"
#include "StopSignals.h"

namespace kelvara::cli {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);  // keeps the old limit on failure, which still works
}

void WakingPlatform::StartThread(std::function<void()> body) {
  Platform::StartThread([body = std::move(body)] {
    body();
    WakeMainThread();
  });
}

bool WaitForWorker(const std::atomic<bool>& running, const std::function<void()>& tick,
                   const std::function<void()>& stop, const std::function<void()>& overdue) {
  // Every step of a run looks for the stop between entries, within milliseconds. A worker
  // still at work after this long is blocked in a call that no stop can end (a FUSE request
  // to a server that was stopped, a read from a drive that no longer answers): nothing but
  // the end of the process frees it, which is what a user who pressed Ctrl-C asked for.
  constexpr std::chrono::milliseconds kTick{50}, kStopGrace{3000};
  tick();  // the progress line shows at once
  std::optional<std::chrono::steady_clock::time_point> stoppedAt;
  while (running.load(std::memory_order_acquire)) {
    // Only the first is held for this thread: the second ends the process where it comes.
    if (WaitForStopSignal(kTick) != 0) {
      stoppedAt = std::chrono::steady_clock::now();
      stop();
    } else if (stoppedAt && std::chrono::steady_clock::now() - *stoppedAt > kStopGrace &&
               running.load(std::memory_order_acquire)) {
      overdue();
      ExitNow(kExitNotFinished);
    }
    tick();
  }
  return stoppedAt.has_value();
}

}  // namespace kelvara::cli
