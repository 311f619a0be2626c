// Reading a manifest (ManifestFormat.h) into the recorded tree that a verification against
// it walks. A manifest is read whole or refused: one that is empty, of another format or
// version, cut short, changed since it was written, or with a line that does not say an
// entry, never passes for a tree with fewer entries.
#pragma once

#include <string>

#include "ManifestFormat.h"
#include "RecordedTree.h"

namespace kelvara {

// Reads the manifest `file` into `tree` (sealed on success) and `header`. Returns "" or why
// the manifest is refused, as words that follow its name: "is empty: not a manifest".
std::string ReadManifest(const std::string& file, RecordedTree* tree, ManifestHeader* header);

}  // namespace kelvara
