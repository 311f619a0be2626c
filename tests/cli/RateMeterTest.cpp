// The rate of a data comparison and its time left: known only once measured, offered only
// after the comparison has settled, smoothed against a moment's change of pace, and never
// a figure the rate cannot support.
#include "RateMeter.h"

#include <gtest/gtest.h>

namespace kelvara::cli {
namespace {

using std::chrono::seconds;

constexpr double kMiB = 1024.0 * 1024;

// Notes a steady `rate` every 50 ms from `from` to `to` seconds, starting at `bytes`;
// returns the bytes at `to`.
double Steady(RateMeter& meter, double from, double to, double rate, double bytes) {
  for (double t = from; t <= to + 1e-9; t += 0.05) meter.Note(t, bytes + (t - from) * rate);
  return bytes + (to - from) * rate;
}

TEST(RateMeter, OffersTheTimeLeftOnlyOnceTheComparisonHasSettled) {
  RateMeter meter;
  meter.Note(10.0, 0);
  EXPECT_FALSE(meter.Rate());
  double bytes = Steady(meter, 10.0, 10.4, 100 * kMiB, 0);
  EXPECT_FALSE(meter.Rate()) << "a stretch shorter than half a second tells no rate";
  bytes = Steady(meter, 10.4, 12.0, 100 * kMiB, bytes);
  ASSERT_TRUE(meter.Rate());
  EXPECT_NEAR(*meter.Rate(), 100 * kMiB, kMiB);
  EXPECT_FALSE(meter.TimeLeft(1000 * kMiB)) << "two seconds in";
  Steady(meter, 12.0, 13.5, 100 * kMiB, bytes);
  EXPECT_EQ(meter.TimeLeft(999.5 * kMiB), seconds(10)) << "rounded up";
  EXPECT_EQ(meter.TimeLeft(1000.5 * kMiB), seconds(11)) << "rounded up";
}

TEST(RateMeter, OffersNoTimeLeftThatTheRateCannotSupport) {
  RateMeter stalled;
  Steady(stalled, 0, 10, 0, 5 * kMiB);
  ASSERT_TRUE(stalled.Rate());
  EXPECT_EQ(*stalled.Rate(), 0.0);
  EXPECT_FALSE(stalled.TimeLeft(kMiB)) << "a zero rate";

  RateMeter slow;
  Steady(slow, 0, 10, 1.0, 0);  // a byte a second
  EXPECT_FALSE(slow.TimeLeft(1e12)) << "longer than the rate can tell";
  EXPECT_FALSE(slow.TimeLeft(0)) << "nothing left";
  EXPECT_FALSE(slow.TimeLeft(-500)) << "a total passed: never negative";
  EXPECT_EQ(slow.TimeLeft(59.5), seconds(60));
}

TEST(RateMeter, AMomentsChangeOfPaceDoesNotMakeTheFiguresJump) {
  RateMeter meter;
  double bytes = Steady(meter, 0, 20, 200 * kMiB, 0);
  bytes = Steady(meter, 20, 20.5, 0, bytes);  // a pause
  ASSERT_TRUE(meter.Rate());
  EXPECT_GT(*meter.Rate(), 150 * kMiB);
  EXPECT_LT(*meter.Rate(), 200 * kMiB) << "the pause counts for something";
  // A lasting change of pace shows within seconds.
  Steady(meter, 20.5, 40, 50 * kMiB, bytes);
  EXPECT_NEAR(*meter.Rate(), 50 * kMiB, 2 * kMiB);
}

}  // namespace
}  // namespace kelvara::cli
