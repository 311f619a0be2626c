// Reading a manifest (ManifestFormat.h) into the recorded tree that a verification against
// it walks. A manifest is read whole or refused: one that is empty, of another format or
// version, cut short, changed since it was written, or with a line that does not say an
// entry, never passes for a tree with fewer entries.
#pragma once

#include <string>

#include "manifest/ManifestFormat.h"
#include "manifest/RecordedTree.h"
#include "system/Platform.h"

namespace kelvara {

// Reads the manifest `file` into `tree` (sealed on success) and `header`. Returns "" or why
// the manifest is refused, as words that follow its name: "is empty: not a manifest".
// Reads nothing into memory by the file's length: a file of any size that is no manifest
// is refused once a line proves too long. Reads through `platform`. Throws nothing. Main
// thread.
std::string ReadManifest(const std::string& file, RecordedTree* tree, ManifestHeader* header,
                         Platform& platform = Platform::System());

// Whether the name pattern `pattern` passes over any name whatever ("*", "?*"): a manifest
// with one would record nothing below its top, and check nothing of a copy. The writer
// refuses it, as the reader does.
bool PassesOverEveryName(const std::string& pattern);

// Whether `file` begins with the first line of a Kelvara manifest (of any version): what
// --write-manifest may replace without being told to.
bool IsManifest(const std::string& file, Platform& platform = Platform::System());

}  // namespace kelvara
