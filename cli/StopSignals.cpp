// Taking Ctrl-C and SIGTERM on the main thread, and the immediate exit on a second one.
#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "report/ExitStatus.h"
#include "TerminalOutput.h"

namespace kelvara::cli {
namespace {

// Lock-free, so that the handler may use them.
std::atomic<bool> progressShown{false};
// A stop signal that the handler took while a write let it in, until the main thread asks.
std::atomic<int> heldStop{0};
// Once a stop has been taken, the next one ends the process at once.
std::atomic<bool> exitOnNext{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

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

// Runs only where the stop signals are let in: in the main thread after the first stop,
// and in any thread while it writes the report.
void StopHandler(int signal) {
  if (exitOnNext.load()) {
    CleanUp();
    _exit(kExitNotFinished);
  }
  // Held for the main thread, which may be the very thread stuck in the write: so the
  // next one ends the process whether or not the main thread ever gets to this one.
  heldStop.store(signal);
  exitOnNext.store(true);
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = WaitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Stopping is what these signals mean here, even when they came in ignored (a background
  // job of a script): a blocked signal with a handler waits to be taken.
  struct sigaction action {};
  action.sa_handler = StopHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int WaitForStopSignal(std::chrono::milliseconds timeout) {
  sigset_t set = WaitSet();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  if (int held = heldStop.exchange(0)) return held;
  int signal = sigtimedwait(&set, nullptr, &wait);
  // EAGAIN: time is up; EINTR: nothing taken here, but the handler may have taken one in
  // another thread's write meanwhile; the wake signal is no stop.
  if (signal > 0 && signal != kWakeSignal) return signal;
  return heldStop.exchange(0);
}

bool TakeStopSignal() {
  return WaitForStopSignal(std::chrono::milliseconds(0)) != 0;
}

void ExitOnNextStopSignal() {
  exitOnNext.store(true);
  // Unblocked in this thread only: the worker keeps them blocked, so the kernel hands them
  // here, and the handler runs even while this thread is blocked in a write.
  sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool WriteLettingStopsIn(int fd, std::string_view text) {
  sigset_t stops = StopSet(), before;
  pthread_sigmask(SIG_UNBLOCK, &stops, &before);
  const bool written = WriteAll(fd, text);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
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
