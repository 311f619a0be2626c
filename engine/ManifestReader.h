// Reading a manifest (ManifestFormat.h) as the recorded tree that a verification against
// it walks. A manifest is checked whole or refused: one that is empty, of another format or
// version, cut short, changed since it was written, or with a line that does not say an
// entry, never passes for a tree with fewer entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ManifestFormat.h"
#include "Platform.h"
#include "RecordedTree.h"

namespace kelvara {

// Reads the manifest `file` once whole, checking every line, and opens it as `tree` and
// `header`: the tree keeps a record per folder and reads the entries of a folder from the
// file again when they are asked for. Returns "" or why the manifest is refused, as words
// that follow its name: "is empty: not a manifest". Holds nothing in memory by the file's
// length: a file of any size that is no manifest is refused once a line proves too long.
// A manifest that cannot be read twice (a pipe) is copied to a temporary file first, which
// is removed at once. Reads through `platform`, which must outlive the tree. Throws
// nothing. Main thread.
std::string ReadManifest(const std::string& file, RecordedTree* tree, ManifestHeader* header,
                         Platform& platform = Platform::System());

// What one entry's line says, read on its own, before it is placed in its folder.
struct EntryLine {
  RecordedEntry entry;     // version 1: `name` is the whole path from the top
  std::int64_t depth = 0;  // from version 2 on
  std::optional<std::int64_t> up, device;
  std::optional<std::string> fileSystem;
  // Whether it gives a checksum, a device number, a link target, read into `entry`.
  bool checksum = false, deviceNumber = false, target = false;
};

// Reads the entry line `text` of a manifest of `version` (`top`: the first entry) into
// `out`. Returns "" or what is wrong with the line. Any thread.
std::string ReadEntryLine(std::string_view text, int version, bool top, EntryLine* out);

// Whether the name pattern `pattern` passes over any name whatever ("*", "?*"): a manifest
// with one would record nothing below its top, and check nothing of a copy. The writer
// refuses it, as the reader does.
bool PassesOverEveryName(const std::string& pattern);

// Whether `file` begins with the first line of a Kelvara manifest (of any version): what
// --write-manifest may replace without being told to.
bool IsManifest(const std::string& file, Platform& platform = Platform::System());

}  // namespace kelvara
