// The exit statuses of kelvara-verify, as --help and the manual page list them; the JSON
// report ends with the one of its run, whichever front end writes it.
#pragma once

namespace kelvara {

enum ExitStatus : int {
  kExitMatch = 0,        // both sides match
  kExitDifferences = 1,  // differences found, unreadable entries included
  kExitNotCompared = 2,  // usage error, pre-flight failure, or the answer no
  kExitNotFinished = 3,  // stopped by a signal, at the --limit cap, or output closed
  kExitNotProven = 4,    // --require-device-reads: no difference, but a read of PATH2 unproven
};

}  // namespace kelvara
