// The time rule's values read from text, as both front ends take them: the seconds of a
// modify window and the whole hours of time shifts. A value that cannot be used is refused
// with the words that say why, never cut or guessed at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// A whole number of seconds, 0 or more, in decimal digits only. Returns "" and sets
// `*seconds`, or the reason `text` is refused.
std::string ParseModifyWindow(std::string_view text, std::int64_t* seconds);

// Whole hours from 1 to TimeRule::kLargestShift, separated by commas ("1" or "1,2").
// Returns "" and appends them to `*hours`, or the reason `text` is refused (nothing added).
std::string ParseTimeShifts(std::string_view text, std::vector<int>* hours);

}  // namespace kelvara
