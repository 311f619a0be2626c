// Runs the items of a batch on two threads: the worker and one helper that lives as long
// as the object. A folder's files cost system calls more than bytes, and the calls of two
// threads overlap; the caller reports the results afterwards, in listing order. A small
// batch runs on the worker alone: waking the helper and waiting for it costs more than the
// few calls it would take over, and most folders of real trees hold a handful of entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "FileChecks.h"

namespace kelvara {

class BatchRunner {
 public:
  // A batch holds at most this many items.
  static constexpr std::size_t kBatch = 64;
  // A batch of fewer items runs on the worker alone.
  static constexpr std::size_t kShared = 32;

  // The work on item `index`, with the comparison buffers of the thread that runs it.
  using Job = std::function<void(std::size_t index, DataBuffers& buffers)>;

  // The helper starts with the first batch worth sharing, when the machine has a second
  // core and a thread can be started; without it every item runs on the worker.
  BatchRunner() = default;
  // Ends and joins the helper.
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Runs `job` for every index below `count`, in any order, on both threads; returns when
  // all are done. Worker thread.
  void Run(std::size_t count, const Job& job);

  // The worker's own buffers, for work it does alone.
  DataBuffers& WorkerBuffers() { return workerBuffers_; }

 private:
  // Starts the helper if it may help and has not been tried yet; true when it runs.
  bool StartHelper();
  void HelperLoop();
  // Claims and runs items of the batch in hand until none is left.
  void Work(DataBuffers& buffers);

  DataBuffers workerBuffers_;
  std::unique_ptr<DataBuffers> helperBuffers_;
  std::thread helper_;
  bool helperTried_ = false;

  // The batch in hand, written by the worker before it raises `generation_`, which hands
  // it to the helper; the helper's results are the worker's once `finished_` says so.
  const Job* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};     // the next item to claim
  std::atomic<unsigned> generation_{0};  // raised for each batch, and to end the helper
  std::atomic<unsigned> finished_{0};    // the last generation the helper has done
  std::atomic<bool> quit_{false};
};

}  // namespace kelvara
