// Writing a manifest from the command line: the engine's record pass over PATH on the
// worker, with the progress display and the stop signals, into the manifest file.
#pragma once

#include "Options.h"

namespace kelvara::cli {

// Records options.paths[0] into *options.writeManifest and returns the exit status: 0
// written, 1 written with entries that could not be read, 2 nothing could be started (the
// top cannot be read, or the file is a folder, or holds something that is not a manifest
// and options.force is not given), 3 stopped or a write failed (no manifest is left under
// the name). FILE "-" is standard output; a FILE that is a link is written where the link
// leads; a pipe, a terminal or a device is written straight into (ManifestTarget.h). Entries
// that could not be read are said on standard error. Expects BlockStopSignals. Main thread.
int RunWriteManifest(const Options& options);

}  // namespace kelvara::cli
