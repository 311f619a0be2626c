// The lines of a manifest (ManifestFormat.h) read one at a time, strictly: the first line,
// which says how the tree was walked, and each entry's line on its own, before the reader
// places the entry in its folder (ManifestReader.h) or the recorded tree reads it again
// (RecordedTree.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/ManifestFormat.h"
#include "manifest/RecordedTree.h"

namespace kelvara {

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

// Whether the line `text` is JSON as the writer writes it: no blank between its parts, no
// "-0", and in its strings no escape but the writer's (\" \\ \n \t, and \u00xx in lowercase
// hex for the other controls). What a lenient reading would take as the same line is not
// the line the writer wrote. Any thread.
bool InWrittenForm(std::string_view text);

// Reads the first line `text` into `header`, and its version into *version. Returns "" or
// why the manifest is refused, as words that follow its name.
std::string ReadHeader(std::string_view text, ManifestHeader* header, int* version);

}  // namespace kelvara
