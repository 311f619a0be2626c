// Items of work run ahead on a helper thread.
#include "system/WorkAhead.h"

#include <system_error>

#include "system/Platform.h"

namespace kelvara {

WorkAhead::WorkAhead(Platform& platform, Job job, std::uint64_t capacity)
    : platform_(platform),
      job_(std::move(job)),
      mask_(capacity - 1),
      done_(std::make_unique<std::atomic<std::uint64_t>[]>(capacity)) {}

WorkAhead::~WorkAhead() {
  if (!helper_.joinable()) return;
  quit_.store(true, std::memory_order_seq_cst);
  signal_.fetch_add(1, std::memory_order_seq_cst);
  signal_.notify_one();
  helper_.join();
}

bool WorkAhead::StartHelper() {
  if (helperTried_) return helper_.joinable();
  helperTried_ = true;
  if (std::thread::hardware_concurrency() < 2) return false;
  try {
    helper_ = platform_.StartJoinableThread([this] { HelperLoop(); });
  } catch (const std::system_error&) {
    // The worker runs every item.
  }
  return helper_.joinable();
}

void WorkAhead::Publish(std::uint64_t count) {
  published_.store(count, std::memory_order_seq_cst);
  if (!StartHelper()) return;
  // The helper says it sleeps before it looks at published_ once more, so that either it
  // sees this count or this sees it asleep.
  if (sleeping_.load(std::memory_order_seq_cst)) {
    signal_.fetch_add(1, std::memory_order_seq_cst);
    signal_.notify_one();
  }
}

bool WorkAhead::Claim(std::uint64_t* item) {
  std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
  for (;;) {
    if (claimed >= published_.load(std::memory_order_acquire)) return false;
    if (claimed_.compare_exchange_weak(claimed, claimed + 1, std::memory_order_relaxed)) {
      *item = claimed;
      return true;
    }
  }
}

void WorkAhead::Share(std::uint64_t waiting) {
  std::uint64_t item;
  while (published_.load(std::memory_order_relaxed) - claimed_.load(std::memory_order_relaxed) >
             waiting &&
         Claim(&item))
    Run(item, 0);
}

void WorkAhead::Finish(std::uint64_t item) {
  while (!Done(item)) {
    std::uint64_t other;
    if (Claim(&other))
      Run(other, 0);
    else
      std::this_thread::yield();  // the helper is running it: a few system calls at most
  }
}

void WorkAhead::HelperLoop() {
  for (;;) {
    if (quit_.load(std::memory_order_seq_cst)) return;
    std::uint64_t item;
    if (Claim(&item)) {
      Run(item, 1);
      continue;
    }
    const unsigned signal = signal_.load(std::memory_order_seq_cst);
    sleeping_.store(true, std::memory_order_seq_cst);
    const bool idle =
        claimed_.load(std::memory_order_seq_cst) >= published_.load(std::memory_order_seq_cst);
    if (idle && !quit_.load(std::memory_order_seq_cst)) signal_.wait(signal);
    sleeping_.store(false, std::memory_order_relaxed);
  }
}

}  // namespace kelvara
