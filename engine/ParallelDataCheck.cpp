// The data check of a batch of small file pairs on two threads.
#include "ParallelDataCheck.h"

#include <system_error>

#include "VerifyState.h"

namespace kelvara {

// The helper is started only with at least two hardware threads. If creating it throws
// system_error, the worker checks every pair alone.
ParallelDataCheck::ParallelDataCheck(VerifyState& state) : state_(state) {
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    helperBuffers_ = std::make_unique<DataBuffers>();
    helper_ = std::thread(&ParallelDataCheck::HelperLoop, this);
  } catch (const std::system_error&) {
    helperBuffers_.reset();  // the worker carries on alone
  }
}

// Sets `quit_` before bumping the generation, so the woken helper returns instead of working.
ParallelDataCheck::~ParallelDataCheck() {
  if (!helper_.joinable()) return;
  quit_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_one();
  helper_.join();
}

// Both threads claim indices through `next_`, so each pair is checked once. Without a helper, or
// with fewer than two pairs, the caller does everything. Otherwise the release increment publishes
// `batch_` and the descriptors to the helper, and the caller waits until `finished_` reaches this
// generation.
void ParallelDataCheck::Compare(int firstFd, int secondFd, std::vector<DataPair>& batch) {
  batch_ = &batch;
  firstFd_ = firstFd;
  secondFd_ = secondFd;
  next_.store(0, std::memory_order_relaxed);
  if (!helper_.joinable() || batch.size() < 2) {
    Work(workerBuffers_);
    return;
  }
  unsigned generation = generation_.fetch_add(1, std::memory_order_release) + 1;
  generation_.notify_one();
  Work(workerBuffers_);
  for (unsigned done; (done = finished_.load(std::memory_order_acquire)) != generation;)
    finished_.wait(done, std::memory_order_acquire);
}

void ParallelDataCheck::HelperLoop() {
  unsigned seen = 0;
  for (;;) {
    // Waits until the generation differs from the one last served.
    generation_.wait(seen, std::memory_order_acquire);
    seen = generation_.load(std::memory_order_acquire);
    if (quit_.load(std::memory_order_relaxed)) return;
    Work(*helperBuffers_);
    finished_.store(seen, std::memory_order_release);
    finished_.notify_one();
  }
}

// After an abort, the remaining indices are still claimed but skipped, so both threads drain the
// counter and end. A pair whose second side is not a regular file or exceeds one chunk is marked
// deferred and not compared here.
void ParallelDataCheck::Work(DataBuffers& buffers) {
  std::vector<DataPair>& batch = *batch_;
  Platform& platform = *state_.platform;
  for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < batch.size();) {
    if (state_.abortRequested.load(std::memory_order_relaxed)) continue;
    DataPair& pair = batch[i];
    pair.present = secondFd_ >= 0 &&
                   platform.Stat(secondFd_, pair.name.c_str(), false, &pair.secondStatus) == 0;
    if (!pair.present) continue;
    const FileStatus& status = pair.secondStatus;
    pair.deferred =
        !status.IsRegular() || status.size > static_cast<std::int64_t>(DataBuffers::kChunk);
    if (!pair.deferred)
      pair.same = CompareFileData(state_, First(firstFd_, pair), Second(secondFd_, pair), buffers);
  }
}

bool ParallelDataCheck::CompareAlone(int firstFd, int secondFd, const DataPair& pair) {
  return CompareFileData(state_, First(firstFd, pair), Second(secondFd, pair), workerBuffers_);
}

// The first side gets no status here, only whether its listing said it was regular.
FileRef ParallelDataCheck::First(int firstFd, const DataPair& pair) const {
  // The checks print no path, so the name stands in for it.
  return FileRef{firstFd, pair.name.c_str(), pair.name, nullptr, pair.listedAsRegular};
}

FileRef ParallelDataCheck::Second(int secondFd, const DataPair& pair) const {
  return FileRef{secondFd, pair.name.c_str(), pair.name, &pair.secondStatus};
}

}  // namespace kelvara
