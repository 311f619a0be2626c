// Which way the data check takes through the next window of a large pair: mapped or read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kelvara {

// A large pair is compared in windows of several chunks, each either mapped or read into
// the comparison buffers. Which of the two runs faster depends on the machine and on how
// the files' pages sit in the page cache: mapping a freshly written file can cost several
// times what reading it does, mapping one read in from disk less. So a run measures both
// on its first large pair and goes on with the faster, trying the other again after 64
// windows, then 130, 262 and so on. One per thread that compares; any one thread.
class WindowWays {
 public:
  // Eight chunks of the comparison buffers: a whole number of blocks and of pages.
  static constexpr std::size_t kWindow = 8 * 20 * 51200;

  enum Way { kRead, kMap };

  // The way to take for the next window.
  Way Next() const {
    if (cost_[kRead] < 0 || !mappable_) return kRead;
    if (cost_[kMap] < 0) return kMap;
    const Way best = cost_[kMap] <= cost_[kRead] ? kMap : kRead;
    return noted_ == nextTry_ ? Other(best) : best;
  }

  // A whole window taken `way` took `nanoseconds`.
  void Note(Way way, std::int64_t nanoseconds) {
    const double cost = static_cast<double>(std::max<std::int64_t>(nanoseconds, 0));
    cost_[way] = cost_[way] < 0 ? cost : (cost_[way] + cost) / 2;
    if (noted_++ == nextTry_) nextTry_ = 2 * nextTry_ + 2;
  }

  // A file could not be mapped: from now on every window is read.
  void MappingFailed() { mappable_ = false; }

 private:
  static Way Other(Way way) { return way == kRead ? kMap : kRead; }

  double cost_[2] = {-1, -1};  // nanoseconds per window, a running mean; -1 until known
  long noted_ = 0;             // windows noted so far
  long nextTry_ = 64;          // when the slower way is tried again
  bool mappable_ = true;
};

}  // namespace kelvara
