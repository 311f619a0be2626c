// The exit statuses of kelvara-verify, as --help and the manual page list them; the JSON
// report ends with the one of its run, whichever front end writes it.
#pragma once

#include "report/Outcome.h"

namespace kelvara {

enum ExitStatus : int {
  kExitMatch = 0,        // both sides match
  kExitDifferences = 1,  // differences found, unreadable entries included
  kExitNotCompared = 2,  // usage error, pre-flight failure, or the answer no
  kExitNotFinished = 3,  // stopped by a signal, at the --limit cap, or output closed
  kExitNotProven = 4,    // --require-device-reads: no difference, but a read of PATH2 unproven
};

// The status of a run that got past its pre-flight checks and ran to its end, by the
// outcome it reached: one that decided nothing did not finish.
inline ExitStatus StatusOfOutcome(Outcome outcome) {
  switch (outcome) {
    case OutcomeMatch:
      return kExitMatch;
    case OutcomeDifferences:
      return kExitDifferences;
    case OutcomeNone:
      break;
  }
  return kExitNotFinished;
}

}  // namespace kelvara
