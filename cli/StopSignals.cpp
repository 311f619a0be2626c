// Taking Ctrl-C and SIGTERM on the main thread, and the immediate exit on a second one.
#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "TerminalOutput.h"

namespace kelvara::cli {
namespace {

std::atomic<bool> progressShown{false};  // lock-free, so the handler may read it
volatile sig_atomic_t exitStatus = 0;

// The worker's "I am done", so that the main thread need not wait out its tick.
constexpr int kWakeSignal = SIGUSR1;

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

sigset_t WaitSet() {
  sigset_t set = StopSet();
  sigaddset(&set, kWakeSignal);
  return set;
}

// The file to remove on an exit through a signal; set before the signals can end the
// process, read by the handler only.
char removeOnExit[4096] = "";

// Only async-signal-safe calls here: it runs from the signal handler too.
void EraseProgressLine() {
  if (progressShown.load()) WriteAll(STDERR_FILENO, kEraseLine);
}

void CleanUp() {
  EraseProgressLine();
  if (removeOnExit[0] != '\0') unlink(removeOnExit);
}

void ExitHandler(int) {
  CleanUp();
  _exit(exitStatus);
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = WaitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Stopping is what these signals mean here, even when they came in ignored (a background
  // job of a script): a blocked signal with the default action waits to be taken.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

int WaitForStopSignal(std::chrono::milliseconds timeout) {
  sigset_t set = WaitSet();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  int signal = sigtimedwait(&set, nullptr, &wait);
  // EAGAIN: time is up; EINTR: nothing taken either; the wake signal is no stop.
  return signal > 0 && signal != kWakeSignal ? signal : 0;
}

bool TakeStopSignal() {
  return WaitForStopSignal(std::chrono::milliseconds(0)) != 0;
}

void ExitOnNextStopSignal(int status) {
  exitStatus = status;
  struct sigaction action {};
  action.sa_handler = ExitHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Unblocked in this thread only: the worker keeps them blocked, so the kernel hands them
  // here, and the handler runs even while this thread is blocked in a write.
  sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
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
