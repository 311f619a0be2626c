// The data check of a batch of file pairs of one folder, run on two threads: the worker
// and one helper that lives as long as the object. Small files cost system calls more than
// bytes, and the calls of two threads overlap. A large file (or anything but a regular
// file) is left to the worker alone, so that two long streams never compete for one disk.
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
  bool present = false;          // the second folder holds the name
  bool deferred = false;         // present, but for the worker to compare alone
  FileStatus secondStatus;       // the second entry's own status, when present
  bool same = true;              // the data check's answer, when compared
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

  // For every pair of `batch`, named under the open folders `firstFd` and `secondFd`
  // (-1: the second folder cannot be reached), looks the name up in the second folder and
  // compares the small regular files found, setting `present`, `deferred` and `same`.
  // A pair not begun before a stop stays as it was. Worker thread.
  void Compare(int firstFd, int secondFd, std::vector<DataPair>& batch);

  // Compares a deferred pair on the worker alone. Worker thread.
  bool CompareAlone(int firstFd, int secondFd, const DataPair& pair);

 private:
  void HelperLoop();
  // Claims pairs of the batch in hand until none is left.
  void Work(DataBuffers& buffers);
  FileRef First(int firstFd, const DataPair& pair) const;
  FileRef Second(int secondFd, const DataPair& pair) const;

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
