// The verdict of a run as the status box shows it: uncoloured, red or green.
#pragma once

namespace kelvara {

enum Outcome : int {
  OutcomeNone = 0,         // nothing decided yet: default colours
  OutcomeDifferences = 1,  // a difference or failure was reported: red
  OutcomeMatch = 2,        // a finished run confirmed both sides match: green
};

}  // namespace kelvara
