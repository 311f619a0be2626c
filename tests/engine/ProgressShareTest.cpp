// The share of bytes compared that the window's bar and the terminal's line both show.
#include "report/ProgressShare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvara {
namespace {

TEST(ProgressShare, IsTruncatedHeldWithinZeroToOneHundredAndCompleteForNothingToCompare) {
  struct Case {
    const char* name;
    double compared, total;
    int percent;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The huge row takes 2^70 of 2^71, past the range of a 64-bit integer, and still expects exactly
  // 50.
  const Case cases[] = {
      {"three of four", 3, 4, 75},
      {"just short of all", 999, 1000, 99},
      {"all", 4, 4, 100},
      {"nothing yet", 0, 4, 0},
      {"a first file that grew", 5, 4, 100},
      {"nothing to compare", 0, 0, 100},
      {"a total of 0 passed", 5, 0, 100},
      {"huge", std::ldexp(1.0, 70), std::ldexp(1.0, 71), 50},
      {"not a number", nan, 4, 0},
      {"below zero", -1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With whole-number inputs, 3 of 4 gives 75, 5 of 4 clamps to 100, and 0 of 0 counts as
    // complete rather than as zero.
    EXPECT_EQ(ProgressPercent(c.compared, c.total), c.percent);
  }
}

}  // namespace
}  // namespace kelvara
