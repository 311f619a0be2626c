// Reading a manifest (ManifestFormat.h) as the recorded tree that a verification against
// it walks. A manifest is checked whole or refused: one that is empty, of another format or
// version, cut short, changed since it was written, or with a line that does not say an
// entry, never passes for a tree with fewer entries.
#pragma once

#include <string>

#include "manifest/ManifestFormat.h"
#include "manifest/ManifestLines.h"
#include "manifest/RecordedTree.h"
#include "system/Platform.h"

namespace kelvara {

// Reads the manifest `file` once whole, checking every line, and opens it as `tree` and
// `header`: the tree keeps a record per folder and reads the entries of a folder from the
// file again when they are asked for. Returns "" or why the manifest is refused, as words
// that follow its name: "is empty: not a manifest". Holds nothing in memory by the file's
// length: a file of any size that is no manifest is refused once a line proves too long.
// Only a file or a pipe is opened: anything else (a folder, a device, a socket) is refused
// at once. A manifest that cannot be read twice (a pipe) is read as it comes, and kept as
// it is read in a file with no name where temporary files go ($TMPDIR, else /tmp), which
// the tree reads again and which is gone with it. Reads through `platform`, which must
// outlive the tree. Throws nothing. Main thread.
std::string ReadManifest(const std::string& file, RecordedTree* tree, ManifestHeader* header,
                         Platform& platform = Platform::System());
// The same for the open descriptor `fd` (standard input), which it takes.
std::string ReadManifestFrom(int fd, RecordedTree* tree, ManifestHeader* header,
                             Platform& platform = Platform::System());

// Whether `file` begins with the first line of a Kelvara manifest (of any version): what
// --write-manifest may replace without being told to.
bool IsManifest(const std::string& file, Platform& platform = Platform::System());

}  // namespace kelvara
