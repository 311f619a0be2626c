// How far a run has come, as the window's bar and the terminal's progress line show it.
#pragma once

namespace kelvara {

// The share of `total` bytes that `compared` bytes make, in percent, truncated, and 0 to
// 100 whatever the counters hold (a first file that grew past its size at the start). A
// run with nothing to compare (a total of 0) is complete: 100. Any thread.
int ProgressPercent(double compared, double total);

}  // namespace kelvara
