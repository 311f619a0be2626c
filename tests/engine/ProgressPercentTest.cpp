// The progress share that the window's bar and the terminal's line both show.
#include "ProgressPercent.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelvara {
namespace {

TEST(ProgressPercent, IsTheTruncatedShareKeptWithinZeroToHundred) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row is a worked case: 1 of 3 is 33.3 and truncates to 33, 999 of 1000 truncates to 99
  // rather than rounding up, and compared beyond total clamps to 100.
  const struct {
    const char* name;
    double compared, total;
    int percent;
  } cases[] = {
      {"nothing yet", 0.0, 8.0, 0},
      {"a third, truncated", 1.0, 3.0, 33},
      {"0.999 is never 100", 999.0, 1000.0, 99},
      {"all compared", 8.0, 8.0, 100},
      {"a first file that grew", 9.0, 8.0, 100},
      {"nothing to compare is complete", 0.0, 0.0, 100},
      {"bytes read of a total of 0", 5.0, 0.0, 100},
      {"a counter that went wrong", nan, 8.0, 0},
      {"below zero", -1.0, 8.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A total of 0 counts as complete whatever was compared, while NaN or negative counts are
    // expected to give 0.
    EXPECT_EQ(ProgressPercent(c.compared, c.total), c.percent);
  }
}

}  // namespace
}  // namespace kelvara
