// What a restore needs of an entry beyond its contents: its mode, owner and group, its
// POSIX ACLs, its user.* extended attributes and its capabilities, read through the
// platform and compared between the two sides of a pair.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/Finding.h"
#include "system/Platform.h"

namespace kelvara {

struct EntryMetadata {
  std::uint32_t mode = 0;  // type and the 07777 bits
  std::uint32_t owner = 0, group = 0;
  // 0, or the errno value of listing the entry's attributes (ENOTSUP: its file system
  // keeps none; then `attributes` is empty).
  int attributesError = 0;
  // The attributes compared (user.*, security.capability, the two POSIX ACLs), by name.
  std::vector<std::pair<std::string, std::string>> attributes;
  // Of a link taken as a link (--no-dereference): its target text, and the errno value of
  // reading it.
  std::string linkTarget;
  int linkError = 0;
};

// Whether an extended attribute of this name is one that a restore needs and the run
// compares; security.selinux and trusted.* are not.
bool ComparedAttribute(std::string_view name);

// Reads the metadata of `name` under `folderFd` (through links, or of a link itself), whose
// status read the same way is `status`, into *out. Either thread.
void ReadEntryMetadata(Platform& platform, int folderFd, const char* name, bool followLinks,
                       const FileStatus& status, EntryMetadata* out);

// What of two entries' metadata is compared: the mode, owner and group where both sides'
// file systems keep them, the attributes where both keep those.
struct MetadataScope {
  bool owners = true;
  bool attributes = true;
};

// Each attribute in which `first` differs from `second`, with both values as the report
// shows them (names of owners through `platform`). Worker thread.
std::vector<AttributeDifference> MetadataDifferences(Platform& platform, const EntryMetadata& first,
                                                     const EntryMetadata& second,
                                                     MetadataScope scope);

}  // namespace kelvara
