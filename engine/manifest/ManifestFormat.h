// The manifest file's format: its name and version, and the names of entry kinds and of
// what could not be read, as the lines spell them. ManifestWriter writes it, ManifestReader
// reads it; the reference for users is the manual page of kelvara-verify.
//
// JSON Lines: a first line naming the format and its version, with how the tree was walked;
// one line per entry in walk order (the top itself first); and a last line with
// the number of entries and the SHA-256 of every byte before it, so that a manifest cut
// short or damaged is refused rather than read as a smaller tree. The checksum catches
// accidents only: whoever edits a manifest can write its last line again, which is why the
// reader takes no line that the writer would not have written, and why users who need to
// know a manifest is theirs sign it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/RecordedTree.h"

namespace kelvara {

inline constexpr std::string_view kManifestFormat = "kelvara-manifest";
// An entry's line names it by its name and its depth below the top (the top: "" at 0); it
// lies in the folder of one depth less that came last before it. A manifest thus grows with
// the names, not with their paths: a chain of folders thousands deep costs each level one
// name. Version 1 named each entry by its whole path from the top, and is still read.
// Version 3 adds what a restore needs of each entry whose status was read: "mode" (the 07777
// bits), "uid" and "gid"; the compared extended attributes (user.*, security.capability and
// the two POSIX ACLs) as names and values in "xattr", or in "xattr_base64" where a name or
// a value is not UTF-8, or "xattr_error" (the errno value of listing them); and for a file
// of more than one name "links" and "link_group", the group's number within the record,
// numbered as the groups are first met; and for an entry below the top reached through a
// link (other than a link that leads nowhere), the link's "link_target". Versions 1 and 2
// are still read, without them.
inline constexpr int kManifestVersion = 3;
inline constexpr int kOldestManifestVersion = 1;
// No line of a manifest is longer: a path tens of thousands of folders deep (version 1)
// fits many times over. A longer one is refused, not read on into memory.
inline constexpr std::size_t kLongestManifestLine = 64 * 1024 * 1024;

// By RecordedEntry::Kind.
inline constexpr std::array<std::string_view, 7> kManifestKinds = {
    "folder", "file", "fifo", "socket", "char", "block", "link"};
// By RecordedEntry::Fault; the first is never written.
inline constexpr std::array<std::string_view, 4> kManifestFaults = {"", "status", "list", "read"};

// How the recorded tree was walked, as the first line says.
struct ManifestHeader {
  std::string root;     // the path that was recorded, as given
  std::string created;  // when, as UTC "YYYY-MM-DDTHH:MM:SSZ"
  bool oneFileSystem = false;
  std::vector<std::string> exclusions;  // the names' patterns passed over
};

}  // namespace kelvara
