// A folder tree as a manifest recorded it, read from the manifest file as a verification
// walks it. The tree keeps one small record per folder (where its entries lie in the file,
// its status) and the entries of the few folders in use, read again from the file when a
// folder comes back into use; never a record per file of the whole tree, so that a manifest
// of tens of millions of files is checked in the memory of a few folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/Mutex.h"
#include "system/Platform.h"
#include "system/Sha256.h"

namespace kelvara {

struct RecordedEntry {
  static constexpr std::uint32_t kNone = 0xffffffffu;
  enum class Kind : std::uint8_t { Folder, File, Fifo, Socket, CharDevice, BlockDevice, Link };
  // What could not be read of the entry when it was recorded: its status, its listing (a
  // folder) or its contents (a file).
  enum class Fault : std::uint8_t { None, Status, List, Read };

  Kind kind = Kind::File;
  Fault fault = Fault::None;
  // The file system the entry lies on (a folder: its own; anything else: its folder's), as
  // an index into the tree's file systems.
  std::uint32_t fileSystem = 0;
  // A folder: its number among the tree's folders (RecordedTree::FolderAt); else kNone.
  std::uint32_t folder = kNone;
  // A folder that leads back to one above it (a link to an ancestor), which the walk that
  // recorded it did not enter: the number of that folder; otherwise kNone.
  std::uint32_t same = kNone;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mtimeNanoseconds = 0;
  std::uint64_t specialDevice = 0;  // devices: which device the entry stands for
  std::uint64_t ordinal = 0;        // its place among the manifest's entries: the top is 0
  Sha256Digest digest{};            // files whose contents were read
  std::string name;
  std::string linkTarget;
  // From version 3 on, what a restore needs (entries whose status was read): the 07777 bits
  // of the mode, the owner's and the group's numbers, the compared extended attributes by
  // name (or the errno value of listing them), and for a file of more than one name its
  // count of names and its hard-link group's number within the record.
  std::uint32_t permissions = 0, owner = 0, group = 0;
  std::uint32_t links = 1, linkGroup = kNone;
  int attributesError = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  // From version 3 on: an entry other than a link that was reached through a link, whose
  // target is `linkTarget`; the rest is what the link leads to.
  bool throughLink = false;
};

// The entries of one recorded folder, in listing order, and their lookup by name. Held
// packed, the names side by side: a folder of a million files is held whole while in use.
class RecordedFolder {
 public:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  // Room for `count` entries, known ahead.
  void Reserve(std::size_t count) { entries_.reserve(count); }
  void Add(const RecordedEntry& entry);
  // Makes the entries findable by name; once, after the last is in.
  void Seal();

  std::size_t Size() const { return entries_.size(); }
  std::string_view Name(std::size_t position) const;
  RecordedEntry::Kind KindAt(std::size_t position) const { return entries_[position].kind; }
  bool ThroughLinkAt(std::size_t position) const { return entries_[position].throughLink; }
  std::uint64_t OrdinalAt(std::size_t position) const { return entries_[position].ordinal; }
  // The whole entry at `position`.
  RecordedEntry At(std::size_t position) const;
  // The position of the entry `name`, or kAbsent.
  std::size_t Find(std::string_view name) const;
  // Whether no two entries share a name (after Seal).
  bool Unique() const;
  // The memory the folder holds, in bytes.
  std::size_t Bytes() const;

 private:
  struct Packed {
    RecordedEntry::Kind kind;
    RecordedEntry::Fault fault;
    std::uint32_t mtimeNanoseconds;
    std::uint32_t folder, same;
    std::int64_t size, mtime;
    std::uint64_t specialDevice, ordinal;
    Sha256Digest digest;
    // Where the name (and, for a link, its target right after it, then the attributes,
    // each as its name's and its value's sizes and bytes) lies among the names.
    std::uint32_t nameAt, nameSize, targetSize, attributesSize;
    std::uint32_t fileSystem;
    std::uint32_t permissions, owner, group, links, linkGroup;
    int attributesError;
    bool throughLink;
  };
  std::vector<Packed> entries_;
  std::string names_;
  std::vector<std::uint32_t> byName_;
};

// One folder of the tree, as the reader placed it: where its entries lie in the file. The
// entries of a folder follow its own line, each folder among them followed by its own
// entries, down to the line at `end`.
struct RecordedFolderPlace {
  std::uint64_t entriesAt = 0, end = 0;       // byte offsets in the manifest file
  std::uint64_t ordinal = 0, endOrdinal = 0;  // its own entry's, and the first after its own
  std::int64_t size = 0, mtime = 0;
  std::uint32_t mtimeNanoseconds = 0;
  std::uint32_t parent = RecordedEntry::kNone;  // the folder it lies in
  std::uint32_t same = RecordedEntry::kNone;    // see RecordedEntry::same
  std::uint32_t fileSystem = 0;
  std::uint32_t endFolder = 0;  // the first folder number after the folders it holds
  std::uint32_t count = 0;      // the entries it holds itself
  std::uint32_t depth = 0;      // below the top
  RecordedEntry::Fault fault = RecordedEntry::Fault::None;
  // Its mode's bits and owners (RecordedEntry); its attributes are read again from its own
  // line, at `lineAt`, when they are asked for.
  std::uint32_t permissions = 0, owner = 0, group = 0;
  std::uint64_t lineAt = 0;
};

class RecordedTree {
 public:
  static constexpr std::uint32_t kNone = RecordedEntry::kNone;
  static constexpr std::uint32_t kTop = 0;  // the top's folder number, when it is a folder

  RecordedTree() = default;
  RecordedTree(const RecordedTree&) = delete;
  RecordedTree& operator=(const RecordedTree&) = delete;
  ~RecordedTree();

  // Made by ReadManifest (ManifestReader.h), which reads the file once whole, checks it and
  // places the folders; until it succeeds nothing below may be asked.
  void Begin(Platform& platform, int version);
  void SetTop(const RecordedEntry& top) { top_ = top; }
  std::uint32_t AddFolder(const RecordedFolderPlace& place);
  RecordedFolderPlace& PlaceOf(std::uint32_t folder) { return folders_[folder]; }
  std::uint32_t AddFileSystem(std::string type);
  // Hands over the manifest's descriptor, read from its start again whenever a folder's
  // entries are needed, and the count of its entries.
  void Open(int fd, std::uint64_t entries);
  // A run's stop, looked at between the lines of a folder read back: a folder of a million
  // entries is no reason to go on once the run is stopped (Entries answers EINTR).
  void StopOn(const std::atomic<bool>* stop) { stop_ = stop; }

  // The number of entries the manifest records, the top included.
  std::uint64_t Size() const { return entries_; }
  const RecordedEntry& Top() const { return top_; }
  std::size_t FolderCount() const { return folders_.size(); }
  const RecordedFolderPlace& FolderAt(std::uint32_t folder) const { return folders_[folder]; }
  // The entry of folder `folder`, as its folder lists it (but without its name).
  RecordedEntry FolderEntry(std::uint32_t folder) const;
  const std::string& FileSystem(std::uint32_t index) const { return fileSystems_[index]; }
  // Whether the manifest records what a restore needs (version 3 on).
  bool RecordsMetadata() const { return version_ >= 3; }
  // The attributes of folder `folder` as its own line records them, into *entry. Returns 0,
  // or EIO as Entries does. Any thread.
  int FolderAttributes(std::uint32_t folder, RecordedEntry* entry) const EXCLUDES(mutex_);
  std::size_t FileSystemCount() const { return fileSystems_.size(); }

  // The entries of the listed folder `folder`, read from the file unless they were read
  // lately. Returns 0, or EIO when the file no longer says what it said when it was read
  // first. Any thread.
  int Entries(std::uint32_t folder, std::shared_ptr<const RecordedFolder>* out) const
      EXCLUDES(mutex_);
  // The entry `name` of the listed folder `folder`, when it holds one and can be read.
  std::optional<RecordedEntry> Child(std::uint32_t folder, std::string_view name) const;

 private:
  int Load(std::uint32_t folder, RecordedFolder* out) const REQUIRES(mutex_);
  // The line at the reader's offset, without its end; false at the end or on a failure.
  bool NextLine(std::string* line) const REQUIRES(mutex_);
  void SeekTo(std::uint64_t offset) const REQUIRES(mutex_);

  Platform* platform_ = nullptr;
  int version_ = 0;
  int fd_ = -1;
  std::uint64_t entries_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  RecordedEntry top_;
  std::vector<RecordedFolderPlace> folders_;
  std::vector<std::string> fileSystems_;

  // The folders whose entries were read lately, the latest last, within a budget.
  struct Kept {
    std::uint32_t folder;
    std::shared_ptr<const RecordedFolder> entries;
  };
  mutable Mutex mutex_;
  mutable std::vector<Kept> kept_ GUARDED_BY(mutex_);
  mutable std::size_t keptBytes_ GUARDED_BY(mutex_) = 0;
  // The reader: a buffer of the file from `bufferAt`, read up to `bufferFill`, at `at`.
  mutable std::string buffer_ GUARDED_BY(mutex_);
  mutable std::uint64_t bufferAt_ GUARDED_BY(mutex_) = 0;
  mutable std::size_t bufferFill_ GUARDED_BY(mutex_) = 0, at_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kelvara
