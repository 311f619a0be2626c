// Taking Ctrl-C and SIGTERM on a thread of their own, and the immediate exit on a second one.
#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

#include "TerminalOutput.h"
#include "report/ExitStatus.h"

namespace kelvara::cli {
namespace {

std::atomic<bool> progressShown{false};
// A stop signal taken and not yet asked for by the main thread.
std::atomic<int> heldStop{0};

// The worker's "I am done" and the stop thread's "a stop came", so that the main thread
// need not wait out its tick.
constexpr int kWakeSignal = SIGUSR1;

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

sigset_t WakeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kWakeSignal);
  return set;
}

// The file to remove on an exit through a signal; set before the signals can end the
// process.
char removeOnExit[4096] = "";

// What a stop says before it ends the process while EndOnStop holds.
std::mutex endMutex;
bool endOnStop = false;
std::string endStdout, endStderr;

void CleanUp() {
  if (progressShown.load()) WriteAll(STDERR_FILENO, kEraseLine);
  if (removeOnExit[0] != '\0') unlink(removeOnExit);
}

// Takes the stop signals for the process, for as long as it runs.
void TakeStops() {
  const sigset_t stops = StopSet();
  for (int taken = 0;;) {
    const int signal = sigwaitinfo(&stops, nullptr);
    if (signal < 0) continue;  // EINTR
    std::unique_lock lock(endMutex);
    if (taken++ == 0 && !endOnStop) {
      lock.unlock();
      heldStop.store(signal);
      WakeMainThread();
      continue;
    }
    CleanUp();
    if (taken == 1) {
      WriteAll(STDOUT_FILENO, endStdout);
      WriteAll(STDERR_FILENO, endStderr);
    }
    _exit(kExitNotFinished);
  }
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  sigaddset(&set, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Stopping is what these signals mean here, even when they came in ignored (a background
  // job of a script): a blocked signal that is waited for is taken whatever its action,
  // but an ignored one is thrown away as it comes.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread(TakeStops).detach();
}

int WaitForStopSignal(std::chrono::milliseconds timeout) {
  if (int held = heldStop.exchange(0)) return held;
  const sigset_t set = WakeSet();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  sigtimedwait(&set, nullptr, &wait);  // woken, timed out or interrupted: the same here
  return heldStop.exchange(0);
}

bool TakeStopSignal() {
  return WaitForStopSignal(std::chrono::milliseconds(0)) != 0;
}

void EndOnStop(std::string_view stdoutText, std::string_view stderrText) {
  std::lock_guard lock(endMutex);
  endStdout = stdoutText;
  endStderr = stderrText;
  endOnStop = true;
}

void HoldStops() {
  std::lock_guard lock(endMutex);
  endOnStop = false;
}

void WakeMainThread() {
  kill(getpid(), kWakeSignal);  // blocked in every thread: it waits for WaitForStopSignal
}

void ExitNow(int status) {
  CleanUp();
  _exit(status);
}

void RemoveOnExit(const std::string& path) {
  // A name too long to keep is left behind rather than cut into another's.
  const std::size_t size = path.size() < sizeof removeOnExit ? path.size() : 0;
  path.copy(removeOnExit, size);
  removeOnExit[size] = '\0';
}

void SetProgressLineShown(bool shown) {
  progressShown.store(shown);
}

}  // namespace kelvara::cli
