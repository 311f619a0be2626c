// The process's side of a run on the worker thread.
#include "WorkerRun.h"

#include <sys/resource.h>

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

}  // namespace kelvara::cli
