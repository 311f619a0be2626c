// The SIGBUS guard of comparisons over mapped files: sigsetjmp before the comparison, and a
// handler that jumps back when the fault lies in the ranges that this thread is comparing.
#include "system/FaultGuard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace kelvara {
namespace {

// The comparison in progress on a thread.
struct Guarded {
  sigjmp_buf jump;
  const char* a;
  const char* b;
  std::size_t size;

  bool Holds(const void* address) const {
    const char* at = static_cast<const char*>(address);
    return (at >= a && at < a + size) || (at >= b && at < b + size);
  }
};

thread_local Guarded* guarded = nullptr;
struct sigaction previous;
std::once_flag installed;

void SetDefault() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  // si_code > 0: the kernel's own report of a fault at si_addr, not a signal sent.
  Guarded* guard = guarded;
  if (guard && info->si_code > 0 && guard->Holds(info->si_addr)) {
    guarded = nullptr;
    siglongjmp(guard->jump, 1);
  }
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_IGN) {
    // A fault cannot be ignored: the instruction would fault again for ever.
    if (info->si_code > 0) SetDefault();
  } else if (previous.sa_handler == SIG_DFL) {
    // A fault repeats when the handler returns and then ends the process by default; a
    // signal sent is raised again. (SA_NODEFER leaves SIGBUS unblocked here.)
    SetDefault();
    if (info->si_code <= 0) raise(SIGBUS);
  } else {
    previous.sa_handler(signal);
  }
}

void Install() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous);
}

}  // namespace

int CompareGuarded(const char* a, const char* b, std::size_t size, bool* faulted) {
  std::call_once(installed, Install);
  *faulted = false;
  Guarded guard{{}, a, b, size};
  if (sigsetjmp(guard.jump, 0) != 0) {
    *faulted = true;
    return 1;
  }
  guarded = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int result = std::memcmp(a, b, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = nullptr;
  return result;
}

}  // namespace kelvara
