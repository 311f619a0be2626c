// The recorded tree's folders, and their entries read from the manifest as they are needed.
#include "manifest/RecordedTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "manifest/ManifestLines.h"

namespace kelvara {
namespace {

// The entries of the folders in use stay read within this much memory; a folder that alone
// holds more is kept only while it is the latest.
constexpr std::size_t kKeptBytes = 1024 * 1024;
// Works with kKeptBytes to bound the cache of loaded folders; whichever limit is reached first
// evicts the oldest folder.
constexpr std::size_t kKeptFolders = 256;
// The manifest is read in chunks of this size; a longer line is assembled across several reads.
constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

namespace {

// Each piece is stored as four native-order bytes of length followed by its bytes, so "ab" becomes
// the 4-byte value 2 followed by "ab".
void AppendSized(std::string& out, std::string_view bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += bytes;
}

// Reads back one piece written by AppendSized and advances `from` past it. memcpy reads the length
// without needing it to be aligned.
std::string_view TakeSized(std::string_view& from) {
  std::uint32_t size = 0;
  std::memcpy(&size, from.data(), sizeof size);
  const std::string_view bytes = from.substr(sizeof size, size);
  from.remove_prefix(sizeof size + size);
  return bytes;
}

}  // namespace

// All of an entry's text goes into the one names_ string, in the order name, link target,
// attributes. The packed record keeps only offsets and sizes, from which At cuts the text out
// again.
void RecordedFolder::Add(const RecordedEntry& entry) {
  const std::size_t at = names_.size();
  names_ += entry.name;
  // The target sits directly after the name, so its offset is nameAt + nameSize and is not stored.
  names_ += entry.linkTarget;
  const std::size_t attributesAt = names_.size();
  for (const auto& [name, value] : entry.attributes) {
    AppendSized(names_, name);
    AppendSized(names_, value);
  }
  entries_.push_back(Packed{entry.kind,
                            entry.fault,
                            entry.mtimeNanoseconds,
                            entry.folder,
                            entry.same,
                            entry.size,
                            entry.mtime,
                            entry.specialDevice,
                            entry.ordinal,
                            entry.digest,
                            static_cast<std::uint32_t>(at),
                            static_cast<std::uint32_t>(entry.name.size()),
                            static_cast<std::uint32_t>(entry.linkTarget.size()),
                            static_cast<std::uint32_t>(names_.size() - attributesAt),
                            entry.fileSystem,
                            entry.permissions,
                            entry.owner,
                            entry.group,
                            entry.links,
                            entry.linkGroup,
                            entry.attributesError,
                            entry.throughLink});
}

std::string_view RecordedFolder::Name(std::size_t position) const {
  const Packed& entry = entries_[position];
  return std::string_view(names_).substr(entry.nameAt, entry.nameSize);
}

// Rebuilds a full entry from its packed record. The name and target are copied into the entry's
// own strings, so it stays valid after the folder leaves the cache.
RecordedEntry RecordedFolder::At(std::size_t position) const {
  const Packed& packed = entries_[position];
  RecordedEntry entry;
  entry.kind = packed.kind;
  entry.fault = packed.fault;
  entry.fileSystem = packed.fileSystem;
  entry.folder = packed.folder;
  entry.same = packed.same;
  entry.size = packed.size;
  entry.mtime = packed.mtime;
  entry.mtimeNanoseconds = packed.mtimeNanoseconds;
  entry.specialDevice = packed.specialDevice;
  entry.ordinal = packed.ordinal;
  entry.digest = packed.digest;
  entry.name = Name(position);
  entry.linkTarget =
      std::string_view(names_).substr(packed.nameAt + packed.nameSize, packed.targetSize);
  entry.permissions = packed.permissions;
  entry.owner = packed.owner;
  entry.group = packed.group;
  entry.links = packed.links;
  entry.linkGroup = packed.linkGroup;
  entry.attributesError = packed.attributesError;
  entry.throughLink = packed.throughLink;
  std::string_view attributes = std::string_view(names_).substr(
      packed.nameAt + packed.nameSize + packed.targetSize, packed.attributesSize);
  // Attributes come back in the order they were added, each as a name piece followed by a value
  // piece.
  while (!attributes.empty()) {
    const std::string_view name = TakeSized(attributes);
    entry.attributes.emplace_back(name, TakeSized(attributes));
  }
  return entry;
}

// Must run after the last Add and before Find or Unique, since it builds the by-name index they
// search.
void RecordedFolder::Seal() {
  entries_.shrink_to_fit();
  names_.shrink_to_fit();
  byName_.resize(entries_.size());
  for (std::uint32_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
  // Sorted by bytewise name comparison, the same order Find's binary search relies on. std::sort
  // is not stable, so equal names keep no particular order.
  std::sort(byName_.begin(), byName_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return Name(a) < Name(b); });
}

// A binary search over the sorted index. It returns the entry's position in walk order, not its
// index in byName_.
std::size_t RecordedFolder::Find(std::string_view name) const {
  auto found =
      std::lower_bound(byName_.begin(), byName_.end(), name,
                       [this](std::uint32_t index, std::string_view n) { return Name(index) < n; });
  return found != byName_.end() && Name(*found) == name ? *found : kAbsent;
}

// After sorting, any duplicate names are neighbours, so one pass over adjacent pairs finds them.
bool RecordedFolder::Unique() const {
  return std::adjacent_find(byName_.begin(), byName_.end(),
                            [this](std::uint32_t a, std::uint32_t b) {
                              return Name(a) == Name(b);
                            }) == byName_.end();
}

std::size_t RecordedFolder::Bytes() const {
  // Counts capacities rather than sizes, since capacity is what the folder holds in memory; the
  // index costs four bytes per entry.
  return entries_.capacity() * sizeof(Packed) + names_.capacity() + byName_.capacity() * 4;
}

RecordedTree::~RecordedTree() {
  if (fd_ >= 0) platform_->Close(fd_);
}

// Must precede Open and any read: platform_ is what the manifest is read through.
void RecordedTree::Begin(Platform& platform, int version) {
  platform_ = &platform;
  version_ = version;
}

// Folders are numbered in the order they are added. The returned number is the one FolderEntry,
// Entries and Load take.
std::uint32_t RecordedTree::AddFolder(const RecordedFolderPlace& place) {
  folders_.push_back(place);
  return static_cast<std::uint32_t>(folders_.size() - 1);
}

std::uint32_t RecordedTree::AddFileSystem(std::string type) {
  fileSystems_.push_back(std::move(type));
  return static_cast<std::uint32_t>(fileSystems_.size() - 1);
}

void RecordedTree::Open(int fd, std::uint64_t entries) {
  fd_ = fd;
  entries_ = entries;
  // No more folders follow Open, so the spare capacity is released.
  folders_.shrink_to_fit();
}

// Built from the folder's place alone, without reading the manifest. Attributes are left empty;
// FolderAttributes fills them.
RecordedEntry RecordedTree::FolderEntry(std::uint32_t folder) const {
  const RecordedFolderPlace& place = folders_[folder];
  RecordedEntry entry;
  entry.kind = RecordedEntry::Kind::Folder;
  entry.fault = place.fault;
  entry.fileSystem = place.fileSystem;
  entry.folder = folder;
  entry.same = place.same;
  entry.size = place.size;
  entry.mtime = place.mtime;
  entry.mtimeNanoseconds = place.mtimeNanoseconds;
  entry.ordinal = place.ordinal;
  entry.permissions = place.permissions;
  entry.owner = place.owner;
  entry.group = place.group;
  return entry;
}

// Rereads the folder's own line from the manifest. The lock covers the read position and buffer,
// which Entries also uses.
int RecordedTree::FolderAttributes(std::uint32_t folder, RecordedEntry* entry) const {
  const RecordedFolderPlace& place = folders_[folder];
  MutexLock lock(mutex_);
  SeekTo(place.lineAt);
  std::string line;
  EntryLine read;
  // Success requires that a line is there, that the line parses with no message, and that it
  // describes a folder; anything else means the file no longer matches the places recorded.
  if (!NextLine(&line) || !ReadEntryLine(line, version_, folder == kTop, &read).empty() ||
      read.entry.kind != RecordedEntry::Kind::Folder)
    return EIO;
  entry->attributesError = read.entry.attributesError;
  entry->attributes = std::move(read.entry.attributes);
  return 0;
}

// Hands out folders from a most-recently-used list. A caller's pointer stays valid even after its
// folder is evicted.
int RecordedTree::Entries(std::uint32_t folder, std::shared_ptr<const RecordedFolder>* out) const {
  MutexLock lock(mutex_);
  // Most asks are of the folder asked last.
  if (!kept_.empty() && kept_.back().folder == folder) {
    *out = kept_.back().entries;
    return 0;
  }
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept)
    if (kept->folder == folder) {
      *out = kept->entries;
      // The latest last: what is used again stays longest.
      std::rotate(kept.base() - 1, kept.base(), kept_.end());
      return 0;
    }
  auto read = std::make_shared<RecordedFolder>();
  if (int err = Load(folder, read.get())) return err;
  const std::size_t bytes = read->Bytes();
  // Evicts from the front, the least recently used, until the new folder fits both limits. With
  // 900 KiB kept and a new folder of 200 KiB, the oldest folders go until at most 824 KiB remain.
  // An empty list takes the new folder whatever its size.
  while (!kept_.empty() && (keptBytes_ + bytes > kKeptBytes || kept_.size() >= kKeptFolders)) {
    keptBytes_ -= kept_.front().entries->Bytes();
    kept_.erase(kept_.begin());
  }
  kept_.push_back({folder, read});
  keptBytes_ += bytes;
  *out = std::move(read);
  return 0;
}

std::optional<RecordedEntry> RecordedTree::Child(std::uint32_t folder,
                                                 std::string_view name) const {
  std::shared_ptr<const RecordedFolder> entries;
  if (Entries(folder, &entries) != 0) return std::nullopt;
  const std::size_t at = entries->Find(name);
  if (at == RecordedFolder::kAbsent) return std::nullopt;
  return entries->At(at);
}

// The buffer is reused when the offset falls within what was already read, including its end.
// Otherwise the buffer is marked empty at the new offset, and NextLine reads from there.
void RecordedTree::SeekTo(std::uint64_t offset) const {
  if (offset >= bufferAt_ && offset <= bufferAt_ + bufferFill_) {
    at_ = static_cast<std::size_t>(offset - bufferAt_);
    return;
  }
  bufferAt_ = offset;
  bufferFill_ = at_ = 0;
}

// Returns one line without its newline, reading more of the file as needed. It gives false at end
// of file, on a failed read, or once a line exceeds kLongestManifestLine.
bool RecordedTree::NextLine(std::string* line) const {
  line->clear();
  if (buffer_.size() < kReadSize) buffer_.resize(kReadSize);
  for (;;) {
    const std::string_view rest(buffer_.data() + at_, bufferFill_ - at_);
    const std::size_t end = rest.find('\n');
    line->append(rest.substr(0, end));
    if (end != std::string_view::npos) {
      at_ += end + 1;
      return true;
    }
    // No line that was checked is longer: a file changed since is not read on into memory.
    if (line->size() > kLongestManifestLine) return false;
    // The buffer is used up: on from where it ends.
    bufferAt_ += bufferFill_;
    bufferFill_ = at_ = 0;
    // SeekTo may have moved bufferAt_ without touching the file, so the file is positioned
    // explicitly before each read.
    if (platform_->Seek(fd_, static_cast<std::int64_t>(bufferAt_)) != 0) return false;
    long n;
    do n = platform_->Read(fd_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    // A read of 0 is end of file, so a final line with no newline gives false.
    if (n <= 0) return false;
    bufferFill_ = static_cast<std::size_t>(n);
  }
}

// Reads a folder's direct children. Lines lie in walk order, so a subfolder's line is followed by
// all of its contents. After adding a subfolder, the read jumps to inner.end, and the ordinal and
// folder counters jump past what was skipped.
int RecordedTree::Load(std::uint32_t folder, RecordedFolder* out) const {
  const RecordedFolderPlace& place = folders_[folder];
  // Ordinals count entries in walk order; the folder's first child comes right after the folder
  // itself.
  std::uint64_t ordinal = place.ordinal + 1;
  std::uint32_t nextFolder = folder + 1;
  std::string line;
  out->Reserve(place.count);
  SeekTo(place.entriesAt);
  // Each line read here was checked whole when the manifest was read first; one that says
  // otherwise now, or lies elsewhere, is a file changed since.
  while (bufferAt_ + at_ < place.end) {
    // Checked between lines, so a stop ends the load of a large folder with EINTR.
    if (stop_ && stop_->load(std::memory_order_relaxed)) return EINTR;
    EntryLine read;
    if (!NextLine(&line) || !ReadEntryLine(line, version_, false, &read).empty()) return EIO;
    RecordedEntry& entry = read.entry;
    // A version 1 line holds the whole path, and only the part after the last "/" is kept. For a
    // bare name, rfind gives npos, npos + 1 wraps to 0, and nothing is erased.
    if (version_ == 1) entry.name.erase(0, entry.name.rfind('/') + 1);
    // A direct child lies exactly one level below its folder; any other depth means the lines no
    // longer fit.
    if (version_ != 1 && read.depth != place.depth + 1) return EIO;
    entry.ordinal = ordinal++;
    entry.fileSystem = place.fileSystem;
    if (entry.kind != RecordedEntry::Kind::Folder) {
      out->Add(entry);
      continue;
    }
    if (nextFolder >= folders_.size()) return EIO;
    const RecordedFolderPlace& inner = folders_[nextFolder];
    // The next folder by number must be this child, with the same ordinal and this folder as
    // parent; otherwise the places do not fit the lines.
    if (inner.ordinal != entry.ordinal || inner.parent != folder) return EIO;
    entry.folder = nextFolder;
    entry.fileSystem = inner.fileSystem;
    entry.same = inner.same;
    out->Add(entry);
    // What the folder holds lies between it and its next sibling.
    ordinal = inner.endOrdinal;
    nextFolder = inner.endFolder;
    SeekTo(inner.end);
  }
  // A count other than the one recorded for the folder means the file has changed since it was
  // first read.
  if (out->Size() != place.count) return EIO;
  out->Seal();
  return 0;
}

}  // namespace kelvara
