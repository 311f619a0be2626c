// The process's side of a run on the worker thread.
#include "WorkerRun.h"

#include <sys/resource.h>

#include <chrono>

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
                   const std::function<void()>& stop) {
  constexpr std::chrono::milliseconds kTick{50};
  tick();  // the progress line shows at once
  bool stopped = false;
  while (running.load(std::memory_order_acquire)) {
    if (WaitForStopSignal(kTick) != 0) {
      if (stopped) ExitNow(kExitNotFinished);
      stopped = true;
      ExitOnNextStopSignal();
      stop();
    }
    tick();
  }
  return stopped;
}

}  // namespace kelvara::cli
