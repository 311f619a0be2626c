// Where a manifest is to be written: what the name given for it leads to, decided once
// before the writing begins. A file, or nothing yet, is written whole beside it and renamed
// over it; a link is followed to where its chain of links ends, which is written that way
// while the link stays as it is; anything else (a pipe, a terminal, a device, a descriptor's
// link in /proc such as /dev/stdout) is written straight into, never renamed over, so that
// nothing but the name given, or what it leads to, ever changes.
#pragma once

#include <string>

#include "system/Platform.h"

namespace kelvara {

struct ManifestTarget {
  enum class Kind {
    New,      // nothing there: a file made under `path`
    Regular,  // a file at `path`, replaced whole
    Folder,   // never written
    Stream,   // written straight into: `path` opened through its links
  };
  Kind kind = Kind::New;
  // New, Regular: the name the finished manifest takes (the name given, or where its
  // links end); Folder: where they end; Stream: the name given.
  std::string path;
  bool link = false;  // the name given is a link
  FileStatus status;  // of what the name leads to, unless New
};

// What `file` leads to, found through `platform`. Returns 0 or an errno value (ELOOP for a
// chain of links that never ends). Main thread.
int FindManifestTarget(const std::string& file, Platform& platform, ManifestTarget* out);

}  // namespace kelvara
