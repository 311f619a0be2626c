// Running the items of a batch on two threads.
#include "BatchRunner.h"

#include <system_error>

namespace kelvara {

// Tries only once: later calls only report whether the first try left a running helper. With fewer
// than two cores, or when starting the thread throws, it returns false and Run does every batch on
// the worker.
bool BatchRunner::StartHelper() {
  if (helperTried_) return helper_.joinable();
  helperTried_ = true;
  if (std::thread::hardware_concurrency() < 2) return false;
  try {
    helperBuffers_ = std::make_unique<DataBuffers>();
    helper_ = std::thread(&BatchRunner::HelperLoop, this);
  } catch (const std::system_error&) {
    helperBuffers_.reset();  // the worker carries on alone
  }
  return helper_.joinable();
}

BatchRunner::~BatchRunner() {
  if (!helper_.joinable()) return;
  // Set before generation_ is raised with release, so the helper, woken by that raise, sees quit_
  // and returns instead of running a batch.
  quit_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_one();
  helper_.join();
}

void BatchRunner::Run(std::size_t count, const Job& job) {
  job_ = &job;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  if (count < kShared || !StartHelper()) {
    Work(workerBuffers_);
    return;
  }
  // The helper copies this generation into finished_ after its share, so the worker waits until
  // they match; on the third shared batch it waits for 3.
  unsigned generation = generation_.fetch_add(1, std::memory_order_release) + 1;
  generation_.notify_one();
  Work(workerBuffers_);
  for (unsigned done; (done = finished_.load(std::memory_order_acquire)) != generation;)
    finished_.wait(done, std::memory_order_acquire);
}

void BatchRunner::HelperLoop() {
  unsigned seen = 0;
  for (;;) {
    generation_.wait(seen, std::memory_order_acquire);
    seen = generation_.load(std::memory_order_acquire);
    if (quit_.load(std::memory_order_relaxed)) return;
    Work(*helperBuffers_);
    finished_.store(seen, std::memory_order_release);
    finished_.notify_one();
  }
}

// fetch_add gives each index to one thread only.
void BatchRunner::Work(DataBuffers& buffers) {
  for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
    (*job_)(i, buffers);
}

}  // namespace kelvara
