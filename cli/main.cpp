// kelvara-verify: verifies from the command line that two files or two folder trees hold
// the same thing, and says so in its report and its exit status.
#include <csignal>
#include <cstdio>

#include "ExitStatus.h"
#include "ManifestCommand.h"
#include "Options.h"
#include "StopSignals.h"
#include "VerifyCommand.h"

int main(int argc, char** argv) {
  using namespace kelvara::cli;
  // Before any thread exists, so that the worker inherits the mask and the main thread
  // alone takes Ctrl-C and SIGTERM.
  BlockStopSignals();
  // A closed standard output shows as EPIPE on the write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);

  ParseResult parsed = ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kelvara-verify: %s\n%s\n", parsed.error.c_str(), kUsageHint);
    return kExitNotCompared;
  }
  if (parsed.options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitMatch;
  }
  if (parsed.options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitMatch;
  }
  if (parsed.options.writeManifest) return RunWriteManifest(parsed.options);
  return RunVerify(parsed.options);
}
