// Which way the data check takes through the next window of a large pair: mapped or read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvara {

// A large pair is compared in windows of a few chunks, each either mapped or read into
// the comparison buffers. Which of the two runs faster depends on the machine and on how
// the files' pages sit in the page cache: mapping a freshly written file can cost several
// times what reading it does, mapping one read in from disk less. So a run reads its first
// windows, then maps a few on trial, goes on with the faster, and puts the slower to trial
// again after 1024 windows (2 GB), then after twice as many each time.
//
// A way's cost is the least time any of its windows took since the last decision: a busy
// machine only ever adds time to a window, so the least is what the way itself costs.
// One per thread that compares; any one thread.
class WindowWays {
 public:
  // Two chunks of the comparison buffers: a whole number of blocks and of pages, small
  // enough that the mapped pages of both files add little to the process's resident size.
  static constexpr std::size_t kWindow = 2 * 20 * 51200;
  // Windows taken the slower way in each trial: a trial of the slower way costs.
  static constexpr int kTrial = 3;

  enum Way { kRead, kMap };

  // The way to take for the next window.
  Way Next() const { return !mappable_ ? kRead : trial_ > 0 ? Other(best_) : best_; }

  // A whole window taken `way` took `nanoseconds`.
  void Note(Way way, std::int64_t nanoseconds) {
    if (least_[way] < 0 || nanoseconds < least_[way]) least_[way] = nanoseconds;
    if (trial_ > 0 && way != best_ && --trial_ == 0) {
      if (least_[Other(best_)] < least_[best_]) best_ = Other(best_);
      least_[kRead] = least_[kMap] = -1;
    }
    if (++noted_ == nextTrial_ && mappable_) {
      trial_ = kTrial;
      nextTrial_ += gap_;
      gap_ *= 2;
    }
  }

  // A file could not be mapped: from now on every window is read.
  void MappingFailed() { mappable_ = false; }

 private:
  static Way Other(Way way) { return way == kRead ? kMap : kRead; }

  Way best_ = kRead;
  std::int64_t least_[2] = {-1, -1};  // nanoseconds, since the last decision; -1: none yet
  long noted_ = 0;                    // windows noted so far
  long nextTrial_ = 4;                // the next trial starts when this many are noted
  long gap_ = 1024;                   // windows from that trial to the one after
  int trial_ = 0;                     // windows of the trial in hand still to take
  bool mappable_ = true;
};

}  // namespace kelvara
