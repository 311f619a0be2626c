// The rate of a data comparison and the time it has left, smoothed so that the progress
// line does not jump about: the rate of each stretch of at least half a second is blended
// into the last estimate with a weight that grows with the stretch's length.
#pragma once

#include <chrono>
#include <optional>

namespace kelvara::cli {

class RateMeter {
 public:
  // How long a comparison runs before the time left is offered.
  static constexpr double kSettleSeconds = 3.0;
  // Longer than this the rate cannot tell: no time left is offered (100 days).
  static constexpr double kLongestLeft = 100.0 * 24 * 3600;

  // Notes that `bytes` had been compared at `seconds` (from any fixed point, never going
  // back). The first call starts the meter. Main thread, every progress tick.
  void Note(double seconds, double bytes);

  // Bytes per second, once a stretch has been measured.
  std::optional<double> Rate() const;

  // The time to compare `remaining` more bytes at the rate, rounded up to whole seconds;
  // none before the comparison has run kSettleSeconds, when the rate is zero, when
  // nothing or less than nothing remains, or when it would be longer than kLongestLeft.
  std::optional<std::chrono::seconds> TimeLeft(double remaining) const;

 private:
  bool started_ = false;
  double startSeconds_ = 0.0;
  double markSeconds_ = 0.0;  // where the stretch being measured began
  double markBytes_ = 0.0;
  double lastSeconds_ = 0.0;
  std::optional<double> rate_;
};

}  // namespace kelvara::cli
