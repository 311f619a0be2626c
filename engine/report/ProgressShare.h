// The share of the bytes to compare that has been compared, as both front ends show it.
#pragma once

namespace kelvara {

// `compared` of `total` bytes in whole percent, truncated: 0 to 100 whatever the counters
// hold. A total of 0 or less is a run with nothing left to compare, so it is complete:
// 100. A total that `compared` has passed (a first file that grew) gives 100 too. Any
// thread; the window's progress bar and the terminal's progress line call it.
int ProgressPercent(double compared, double total);

}  // namespace kelvara
