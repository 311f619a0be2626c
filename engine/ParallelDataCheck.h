// The data check of a batch of small file pairs, run on two threads: the worker and one
// helper that lives as long as the object. Small files cost system calls more than bytes,
// and the calls of two threads overlap; a large file is compared by the worker alone, so
// that two long streams never compete for one disk.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileChecks.h"
#include "Platform.h"

namespace kelvara {

struct VerifyState;

// One pair of a batch: the same name under the first and the second folder.
struct DataPair {
  std::string name;
  bool listedAsRegular = false;  // the first folder's listing says a regular file
  FileStatus secondStatus;       // the second entry's own status, from its presence test
  bool same = true;              // the data check's answer
};

class ParallelDataCheck {
 public:
  // A batch holds at most this many pairs.
  static constexpr std::size_t kBatch = 64;

  // Starts the helper when the machine has a second core and a thread can be started;
  // without it every pair is compared on the worker.
  explicit ParallelDataCheck(VerifyState& state);
  // Ends and joins the helper.
  ~ParallelDataCheck();
  ParallelDataCheck(const ParallelDataCheck&) = delete;
  ParallelDataCheck& operator=(const ParallelDataCheck&) = delete;

  // Compares every pair of `batch`, named under the open folders `firstFd` and `secondFd`,
  // and sets its `same`. A pair not begun before a stop stays `same`. Worker thread.
  void Compare(int firstFd, int secondFd, std::vector<DataPair>& batch);

  // The worker's own buffers, for a pair it compares alone.
  DataBuffers& Buffers() { return workerBuffers_; }

 private:
  void HelperLoop();
  // Claims and compares pairs of the batch in hand until none is left.
  void Work(DataBuffers& buffers);

  VerifyState& state_;
  DataBuffers workerBuffers_;
  std::unique_ptr<DataBuffers> helperBuffers_;
  std::thread helper_;

  // The batch in hand, written by the worker before it raises `generation_`, which hands
  // it to the helper; the helper's answers are the worker's once `finished_` says so.
  std::vector<DataPair>* batch_ = nullptr;
  int firstFd_ = -1;
  int secondFd_ = -1;
  std::atomic<std::size_t> next_{0};     // the next pair to claim
  std::atomic<unsigned> generation_{0};  // raised for each batch, and to end the helper
  std::atomic<unsigned> finished_{0};    // the last generation the helper has done
  std::atomic<bool> quit_{false};
};

}  // namespace kelvara
