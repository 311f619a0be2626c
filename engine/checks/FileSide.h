// One side of a file check: how a file is reached for its status and its contents. The rule
// is the same for every check and for a manifest's record: a special file is looked at, never
// opened; a link that leads nowhere is its target text; once a file is open, the open file's
// status is what counts.
#pragma once

#include <string>

#include "system/Platform.h"

namespace kelvara {

// A file as the checks reach it: `name` relative to the open folder `folderFd` (or a whole
// path with kCurrentFolder). A caller that already knows something of the entry says so,
// and the checks spare the system calls.
struct FileRef {
  int folderFd;
  const char* name;
  // The entry's status when the caller has just read it: its own (not through a link), or
  // the status through a link, which is what the checks would read for it.
  const FileStatus* ownStatus = nullptr;
  // The folder listing says the entry is a regular file (not a link).
  bool listedAsRegular = false;
  // A link is taken as itself, never followed (--no-dereference): its own status.
  bool asLink = false;
};

// Reads the status of `file` through links into *status; for a link whose target cannot be
// reached, or any link of a FileRef `asLink`, the link's own status, and with `linkTarget`
// its target text. Returns 0 or the
// errno value of what failed. Either thread.
int ReadSideStatus(Platform& platform, const FileRef& file, FileStatus* status,
                   std::string* linkTarget = nullptr);

// One side of a comparison or a record, as far as it could be reached.
struct FileSide {
  explicit FileSide(Platform& platform) : fd(platform) {}
  enum Kind { Regular, Special, LinkToNowhere } kind = Regular;
  PlatformFd fd;  // a regular file, open for reading
  FileStatus status;
  bool statusRead = false;  // whether `status` holds the entry's status, even on a failure
  std::string linkTarget;   // LinkToNowhere
};

// Reaches `file` for its contents: a regular file is opened, and its status read from the
// open file (the name may have been replaced since the look); a special file and a link
// that leads nowhere are only looked at. A file that the listing calls regular is opened at
// once. Returns 0, or the errno value of what failed; `side->statusRead` then says whether
// the status was read all the same. Either thread.
int OpenSide(Platform& platform, const FileRef& file, FileSide* side);

}  // namespace kelvara
