// kelvara-verify: verifies from the command line that two files or two folder trees hold
// the same thing, and says so in its report and its exit status.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "report/ExitStatus.h"
#include "ManifestCommand.h"
#include "Options.h"
#include "StopSignals.h"
#include "TerminalEscape.h"
#include "VerifyCommand.h"

namespace {

int Run(int argc, char** argv) {
  using namespace kelvara;
  using namespace kelvara::cli;
  // Before any thread exists, so that the worker inherits the mask and the main thread
  // alone takes Ctrl-C and SIGTERM.
  BlockStopSignals();
  // A closed standard output shows as EPIPE on the write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);

  ParseResult parsed = ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    // The message quotes what was given, which may hold anything a terminal acts on.
    std::fprintf(stderr, "kelvara-verify: %s\n%s\n", ShownOnStderr(parsed.error).c_str(),
                 kUsageHint);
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

}  // namespace

int main(int argc, char** argv) {
  // The buffers a run makes once (the data check's chunks, the places of reads in flight)
  // are large; a fixed bound sends each to a mapping of its own, whose untouched pages take
  // no memory, rather than letting the allocator raise its bound after a large free and
  // carve them from memory the walk freed and needs again.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The engine throws nothing across its boundary; what escapes anyway (memory that runs
  // out on the main thread) ends the run with a message and a status, not an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvara-verify: internal error: %s; the run did not finish\n",
                 error.what());
  } catch (...) {
    std::fputs("kelvara-verify: internal error; the run did not finish\n", stderr);
  }
  return kelvara::kExitNotFinished;
}
