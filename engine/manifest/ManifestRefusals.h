// Why a manifest is not written, decided before the writing begins, the same for every front
// end: what its name leads to is not to be replaced, or the tree it would record cannot be
// read at its top.
#pragma once

#include <string>

#include "manifest/ManifestTarget.h"
#include "system/Platform.h"

namespace kelvara {

struct ReplaceRefusal {
  std::string why;         // words that follow the manifest's name; empty: it may be written
  bool forceable = false;  // a file that holds something and is not a manifest
};

// A folder is never replaced; a file that holds something and is not a manifest only when
// `force` says so (the arguments swapped, a file of the tree named by mistake); a pipe, a
// terminal, a device is written into, never replaced. Main thread.
ReplaceRefusal WhyNotReplaced(const ManifestTarget& target, bool force,
                              Platform& platform = Platform::System());

// Why the top of the tree `path` cannot be recorded, as an error's words, or "": a manifest
// of a top that cannot be read would record nothing, and is not one that the reader takes.
// Main thread.
std::string WhyNotRecorded(const std::string& path, Platform& platform = Platform::System());

}  // namespace kelvara
