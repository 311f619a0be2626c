// A folder tree as a manifest recorded it: every entry's kind, status and, for files, the
// checksum of its contents, held compactly in memory for a verification against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/Sha256.h"

namespace kelvara {

struct RecordedEntry {
  enum class Kind : std::uint8_t { Folder, File, Fifo, Socket, CharDevice, BlockDevice, Link };
  // What could not be read of the entry when it was recorded: its status, its listing (a
  // folder) or its contents (a file).
  enum class Fault : std::uint8_t { None, Status, List, Read };

  Kind kind = Kind::File;
  Fault fault = Fault::None;
  // The file system the entry lies on (a folder: its own; anything else: its folder's), as
  // an index into the tree's file systems.
  std::uint32_t fileSystem = 0;
  std::uint32_t parent = 0;
  // A folder that leads back to one above it (a link to an ancestor), which the walk that
  // recorded it did not enter: the index of that folder; otherwise kNone.
  std::uint32_t same = 0xffffffffu;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mtimeNanoseconds = 0;
  std::uint64_t specialDevice = 0;  // devices: which device the entry stands for
  Sha256Digest digest{};            // files whose contents were read
  // Where the name (and, for a link, its target right after it) lies among the names.
  std::uint32_t nameAt = 0, nameSize = 0, targetSize = 0;
  // Folders: their entries, in listing order, in the tree's child list.
  std::uint32_t childrenAt = 0, childCount = 0;
};

class RecordedTree {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::uint32_t kTop = 0;

  // Adds an entry under the folder `parent` (kNone for the top, which comes first), after
  // the entries already added there; returns its index. Until Seal.
  std::uint32_t Add(std::uint32_t parent, std::string_view name, const RecordedEntry& entry,
                    std::string_view linkTarget = {});
  // Adds a file system type and returns its index.
  std::uint32_t AddFileSystem(std::string type);
  // Makes the children of every folder ready for listing and looking up. Once, after the
  // last Add; the tree is read-only from then on, and may be read from any thread. False
  // when a folder holds two entries of one name.
  bool Seal();

  std::size_t Size() const { return entries_.size(); }
  const RecordedEntry& At(std::uint32_t index) const { return entries_[index]; }
  std::string_view Name(std::uint32_t index) const;
  std::string_view LinkTarget(std::uint32_t index) const;
  const std::string& FileSystem(std::uint32_t index) const { return fileSystems_[index]; }
  std::size_t FileSystemCount() const { return fileSystems_.size(); }
  // The `position`th entry of `folder` in listing order.
  std::uint32_t ChildAt(std::uint32_t folder, std::uint32_t position) const {
    return children_[entries_[folder].childrenAt + position];
  }
  // The entry `name` of `folder`, or kNone.
  std::uint32_t Child(std::uint32_t folder, std::string_view name) const;

 private:
  std::vector<RecordedEntry> entries_;
  std::string names_;
  std::vector<std::string> fileSystems_;
  std::vector<std::uint32_t> children_;  // each folder's, in listing order
  std::vector<std::uint32_t> byName_;    // the same, sorted by name within each folder
};

}  // namespace kelvara
