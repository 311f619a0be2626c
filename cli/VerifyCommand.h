// One verification from the command line: the engine's Verify command run on the terminal
// port, the wait for its worker with the progress display and the stop signals, and the
// exit status that the outcome gives.
#pragma once

#include "Options.h"

namespace kelvara::cli {

// Runs the verification that `options` asks for (two paths, or one with --manifest; no
// --help, --version or --write-manifest) and returns the exit status. The report goes to standard
// output as it grows. Expects SIGINT and SIGTERM blocked and SIGPIPE ignored. Main thread; returns
// once the worker has ended, or ends the process itself on a second stop signal.
int RunVerify(const Options& options);

}  // namespace kelvara::cli
