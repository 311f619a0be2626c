// When two modified times count as the same. Times compare in whole seconds, exactly,
// except where a file system keeps them in 2-second steps (FAT): a faithful copy there
// lands up to a second away from its original, so whole seconds at most 1 apart are the
// same when either file lies on one. A window that the user gives replaces that rule. The
// rule is declared with the run's options (report/RunRules.h) and applied in TimeRule.cpp.
#pragma once

#include <string_view>

#include "report/RunRules.h"

namespace kelvara {

// Whether a file system of type `type` (as the mount table names it) keeps modified
// times in steps of 2 seconds.
bool HasTwoSecondTimes(std::string_view type);

}  // namespace kelvara
