// The smoothed rate of a data comparison.
#include "RateMeter.h"

#include <cmath>

namespace kelvara::cli {
namespace {

constexpr double kStretch = 0.5;    // seconds: shorter stretches hold too few blocks
constexpr double kSmoothing = 4.0;  // seconds: how long a change of pace takes to show

}  // namespace

void RateMeter::Note(double seconds, double bytes) {
  if (!started_) {
    started_ = true;
    startSeconds_ = markSeconds_ = lastSeconds_ = seconds;
    markBytes_ = bytes;
    return;
  }
  lastSeconds_ = seconds;
  const double span = seconds - markSeconds_;
  if (span < kStretch) return;
  double stretchRate = (bytes - markBytes_) / span;
  if (stretchRate < 0.0) stretchRate = 0.0;
  markSeconds_ = seconds;
  markBytes_ = bytes;
  if (!rate_) {
    rate_ = stretchRate;
    return;
  }
  const double weight = 1.0 - std::exp(-span / kSmoothing);
  rate_ = *rate_ + weight * (stretchRate - *rate_);
}

std::optional<double> RateMeter::Rate() const {
  return rate_;
}

std::optional<std::chrono::seconds> RateMeter::TimeLeft(double remaining) const {
  if (!rate_ || lastSeconds_ - startSeconds_ < kSettleSeconds) return std::nullopt;
  if (!(*rate_ > 0.0) || !(remaining > 0.0)) return std::nullopt;
  const double seconds = std::ceil(remaining / *rate_);
  if (!(seconds <= kLongestLeft)) return std::nullopt;
  return std::chrono::seconds(static_cast<long long>(seconds));
}

}  // namespace kelvara::cli
