// The recorded tree behind the platform's calls.
#include "manifest/RecordedPlatform.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace kelvara {
namespace {

// Shorthand for the tree's marker meaning "no such folder or group", which `same` and `linkGroup`
// are compared against below.
constexpr std::uint32_t kNone = RecordedTree::kNone;
// Only the top bit is set. A link group numbered 5 gets inode 2^63 + 5, while a lone entry with
// ordinal 5 gets 6, so the two ranges stay apart for any ordinal below 2^63.
constexpr std::uint64_t kLinkedInodes = std::uint64_t{1} << 63;

// Maps a recorded kind to the d_type a real directory listing would give, so walk code that
// branches on the listing type treats recorded entries as it treats entries on disk.
unsigned char ListingType(RecordedEntry::Kind kind) {
  switch (kind) {
    case RecordedEntry::Kind::Folder:
      return DT_DIR;
    case RecordedEntry::Kind::File:
      return DT_REG;
    case RecordedEntry::Kind::Fifo:
      return DT_FIFO;
    case RecordedEntry::Kind::Socket:
      return DT_SOCK;
    case RecordedEntry::Kind::CharDevice:
      return DT_CHR;
    case RecordedEntry::Kind::BlockDevice:
      return DT_BLK;
    case RecordedEntry::Kind::Link:
      return DT_LNK;
  }
  // Reached only for a value outside the listed enumerators.
  return DT_UNKNOWN;
}

// The type bits of a recorded entry; its permission bits are what the record holds of them.
std::uint32_t ModeOf(RecordedEntry::Kind kind) {
  switch (kind) {
    case RecordedEntry::Kind::Folder:
      return S_IFDIR;
    case RecordedEntry::Kind::File:
      return S_IFREG;
    case RecordedEntry::Kind::Fifo:
      return S_IFIFO;
    case RecordedEntry::Kind::Socket:
      return S_IFSOCK;
    case RecordedEntry::Kind::CharDevice:
      return S_IFCHR;
    case RecordedEntry::Kind::BlockDevice:
      return S_IFBLK;
    case RecordedEntry::Kind::Link:
      return S_IFLNK;
  }
  // Zero carries no type bits, so every S_ISxxx test on the resulting mode fails.
  return 0;
}

// The link through which `through` was reached, as the link itself: its target, and the
// rights every link has.
RecordedEntry LinkItself(RecordedEntry through) {
  // Starts from a fresh entry rather than editing `through`. The target's folder number, digest,
  // link group and attributes therefore stay at their defaults, and only placement, times and
  // ownership carry over.
  RecordedEntry link;
  link.kind = RecordedEntry::Kind::Link;
  link.fileSystem = through.fileSystem;
  link.ordinal = through.ordinal;
  // A link's size is the length of its target text, as lstat reports it: a target "../lib" gives
  // 6.
  link.size = static_cast<std::int64_t>(through.linkTarget.size());
  link.mtime = through.mtime;
  link.mtimeNanoseconds = through.mtimeNanoseconds;
  link.permissions = 0777;
  link.owner = through.owner;
  link.group = through.group;
  // The strings are moved out of the by-value parameter last, after every other field has been
  // read from it.
  link.name = std::move(through.name);
  link.linkTarget = std::move(through.linkTarget);
  return link;
}

}  // namespace

// Side 1 starts kSideFds descriptors and kSideDevices devices after side 0. The second record's
// numbers therefore lie outside the first's span, and IsRecorded tells the two apart.
RecordedPlatform::RecordedPlatform(Platform& system, const RecordedTree& tree, std::string top,
                                   int side)
    : system_(system),
      tree_(tree),
      top_(std::move(top)),
      firstFd_(kFirstFd + side * kSideFds),
      firstDevice_(kFirstDevice + static_cast<std::uint64_t>(side) * kSideDevices) {}

// Only two forms reach the recorded tree: a recorded folder's descriptor with any name, or, from
// the current folder, the top path itself or a path starting with the top followed by "/".
bool RecordedPlatform::InTree(int folderFd, const char* name) const {
  if (IsRecorded(folderFd)) return true;
  if (folderFd != kCurrentFolder) return false;
  const std::string_view path(name);
  // The separator test stops a top of "/m/a" from claiming "/m/ab": there, the character after the
  // prefix is 'b', not '/'.
  return path.starts_with(top_) && (path.size() == top_.size() || path[top_.size()] == '/');
}

// Walks the path one part at a time. Each step needs the current entry to be a folder that could
// be listed; the part is then looked up among that folder's entries, which Entries reads.
int RecordedPlatform::Resolve(int folderFd, const char* name, RecordedEntry* out,
                              bool followLast) const {
  std::string_view path(name);
  RecordedEntry at;
  if (IsRecorded(folderFd))
    at = tree_.FolderEntry(static_cast<std::uint32_t>(folderFd - firstFd_));
  else {
    // InTree has already checked that the path starts with the top. Stripping it leaves "" for the
    // top itself, or something like "/a/b", whose leading empty part is skipped below.
    path.remove_prefix(top_.size());
    at = tree_.Top();
  }
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // The last part has no slash after it, so the path becomes empty. That ends the loop after
    // this part and marks it as the last one for the link test.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Empty parts from doubled or trailing slashes, and ".", leave the position unchanged, as they
    // do on disk.
    if (part.empty() || part == ".") continue;
    if (at.kind != RecordedEntry::Kind::Folder) return ENOTDIR;
    // A folder that could not be listed could not be searched either.
    if (at.fault == RecordedEntry::Fault::List) return EACCES;
    // ".." moves to the recorded parent folder without consulting any listing. For example,
    // "a/b/.." from the top ends at a's folder.
    if (part == "..") {
      if (at.folder == RecordedTree::kTop) return ENOENT;  // nothing above the recorded top
      at = tree_.FolderEntry(tree_.FolderAt(at.folder).parent);
      continue;
    }
    // Entries may load the folder from the manifest. The shared pointer keeps those entries alive
    // even if the cache drops them in the meantime.
    std::shared_ptr<const RecordedFolder> entries;
    if (int err = tree_.Entries(at.folder, &entries)) return err;
    const std::size_t child = entries->Find(part);
    if (child == RecordedFolder::kAbsent) return ENOENT;
    RecordedEntry found = entries->At(child);
    // An entry whose status could not be read when recorded is refused, as the walk was refused
    // it.
    if (found.fault == RecordedEntry::Fault::Status) return EACCES;
    // Only the final part can stop on a link. A link in the middle of the path is always followed,
    // as the kernel follows it.
    if (found.throughLink && !followLast && path.empty()) {
      *out = LinkItself(std::move(found));
      return 0;
    }
    // A folder that leads back up (`same` set) resolves to the folder it repeats, so lookups
    // beneath it read that folder's entries.
    if (found.kind == RecordedEntry::Kind::Folder)
      at = tree_.FolderEntry(found.same != kNone ? found.same : found.folder);
    else
      at = std::move(found);
  }
  *out = std::move(at);
  return 0;
}

// Device numbers are offset per side: this side's file system 0 is firstDevice_, file system 1 is
// firstDevice_ + 1, and so on.
FileStatus RecordedPlatform::StatusOf(const RecordedEntry& entry) const {
  FileStatus status;
  status.size = entry.size;
  status.mtime = entry.mtime;
  status.mtimeNanoseconds = entry.mtimeNanoseconds;
  // The type bits come from the kind; the permission bits are OR'ed in as recorded.
  status.mode = ModeOf(entry.kind) | entry.permissions;
  status.owner = entry.owner;
  status.group = entry.group;
  status.links = entry.links;
  status.device = firstDevice_ + entry.fileSystem;
  // The names of one file are one inode, as on the disk: a number of the group's, above
  // every entry's own.
  status.inode = entry.linkGroup != kNone ? kLinkedInodes + entry.linkGroup : entry.ordinal + 1u;
  status.specialDevice = entry.specialDevice;
  return status;
}

// There is no fallback to the real system here: a path outside the tree, or one that does not
// resolve, simply gives false.
bool RecordedPlatform::Find(int folderFd, const char* name, RecordedEntry* out) const {
  return InTree(folderFd, name) && Resolve(folderFd, name, out) == 0;
}

void RecordedPlatform::StartThread(std::function<void()> body) {
  system_.StartThread(std::move(body));
}

std::thread RecordedPlatform::StartJoinableThread(std::function<void()> body) {
  return system_.StartJoinableThread(std::move(body));
}

// Paths outside the recorded tree are asked of the next platform down, which for side 1 is the
// first record's platform.
bool RecordedPlatform::Exists(int folderFd, const char* name) {
  if (!InTree(folderFd, name)) return system_.Exists(folderFd, name);
  RecordedEntry entry;
  // With links followed, an entry still of kind Link is one recorded as leading nowhere, so it
  // counts as absent, like a dangling link.
  return Resolve(folderFd, name, &entry) == 0 && entry.kind != RecordedEntry::Kind::Link;
}

// With followLinks false, the last part stops at a link reached through it, so lstat-like calls
// see the link itself.
int RecordedPlatform::Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) {
  if (!InTree(folderFd, name)) return system_.Stat(folderFd, name, followLinks, out);
  RecordedEntry entry;
  if (int err = Resolve(folderFd, name, &entry, followLinks)) return err;
  // A link that is recorded as a link led nowhere.
  if (followLinks && entry.kind == RecordedEntry::Kind::Link) return ENOENT;
  *out = StatusOf(entry);
  return 0;
}

// Only folders ever get recorded descriptors, so a recorded descriptor is stat'ed as its folder's
// entry.
int RecordedPlatform::StatOpen(int fd, FileStatus* out) {
  if (!IsRecorded(fd)) return system_.StatOpen(fd, out);
  *out = StatusOf(tree_.FolderEntry(static_cast<std::uint32_t>(fd - firstFd_)));
  return 0;
}

int RecordedPlatform::ReadLink(int folderFd, const char* name, std::string* target) {
  if (!InTree(folderFd, name)) return system_.ReadLink(folderFd, name, target);
  RecordedEntry entry;
  if (int err = Resolve(folderFd, name, &entry, false)) return err;
  // A non-link gives EINVAL, as readlink does.
  if (entry.kind != RecordedEntry::Kind::Link) return EINVAL;
  *target = entry.linkTarget;
  return 0;
}

int RecordedPlatform::RecordedAttributes(int folderFd, const char* name, RecordedEntry* out) const {
  // A link recorded as a link led nowhere: it is itself, whichever way it is asked of.
  if (int err = Resolve(folderFd, name, out)) return err;
  // A manifest of an older version records none.
  if (!tree_.RecordsMetadata()) return ENOTSUP;
  // A folder's own attributes are not kept in its parent's listing, so they are reread from the
  // folder's own line in the manifest.
  if (out->kind == RecordedEntry::Kind::Folder)
    if (int err = tree_.FolderAttributes(out->folder, out)) return err;
  // Zero when the attributes were read at recording time; otherwise the errno value recorded then.
  return out->attributesError;
}

int RecordedPlatform::ListAttributes(int folderFd, const char* name, bool followLinks,
                                     std::string* names) {
  if (!InTree(folderFd, name)) return system_.ListAttributes(folderFd, name, followLinks, names);
  RecordedEntry entry;
  if (int err = RecordedAttributes(folderFd, name, &entry)) return err;
  // Each name is followed by a NUL, in the listxattr format: for example, "user.a\0user.b\0".
  names->clear();
  for (const auto& [attribute, value] : entry.attributes) {
    *names += attribute;
    *names += '\0';
  }
  return 0;
}

int RecordedPlatform::ReadAttribute(int folderFd, const char* name, bool followLinks,
                                    const char* attribute, std::string* value) {
  if (!InTree(folderFd, name))
    return system_.ReadAttribute(folderFd, name, followLinks, attribute, value);
  RecordedEntry entry;
  if (int err = RecordedAttributes(folderFd, name, &entry)) return err;
  // A linear search where the first match wins. `entry` is a local copy, so its bytes can be moved
  // out.
  for (auto& [recorded, bytes] : entry.attributes)
    if (recorded == attribute) {
      *value = std::move(bytes);
      return 0;
    }
  // ENODATA is the errno value getxattr gives for an absent attribute.
  return ENODATA;
}

int RecordedPlatform::OpenListing(int folderFd, const char* name, FolderListing* out) {
  if (!InTree(folderFd, name)) return system_.OpenListing(folderFd, name, out);
  RecordedEntry entry;
  if (int err = Resolve(folderFd, name, &entry)) return err;
  if (entry.kind != RecordedEntry::Kind::Folder) return ENOTDIR;
  if (entry.fault == RecordedEntry::Fault::List) return EACCES;
  // The descriptor is the resolved folder's number offset into this side's span. For a folder
  // leading back up, that is the folder it repeats, so the listing shows that folder's entries.
  out->fd = firstFd_ + static_cast<int>(entry.folder);
  out->filled = out->next = 0;  // `next`: the position of the next entry
  return 0;
}

// Returns 1 with an entry, 0 at the end, or a negated errno value on failure.
int RecordedPlatform::NextEntry(FolderListing& listing, FolderEntry* out) {
  if (!IsRecorded(listing.fd)) return system_.NextEntry(listing, out);
  const auto folder = static_cast<std::uint32_t>(listing.fd - firstFd_);
  std::shared_ptr<const RecordedFolder> entries;
  // The entries are fetched on each call rather than held by the listing, so the cache may reload
  // the folder between calls. The order is the same every time, because it is the manifest's.
  if (int err = tree_.Entries(folder, &entries)) return -err;
  if (listing.next >= entries->Size()) return 0;
  const std::size_t child = listing.next++;
  const std::string_view name = entries->Name(child);
  // The entries may be read again before the next: the listing's own buffer holds the
  // name with its end, until the next entry.
  if (!listing.buffer || listing.filled < name.size() + 1) {
    // The buffer is replaced only when it is too small. The first name allocates at least 256
    // bytes; a later 300-byte name replaces that buffer with one of 301.
    listing.filled = std::max<std::size_t>(256, name.size() + 1);  // the buffer's size
    listing.buffer = std::make_unique_for_overwrite<char[]>(listing.filled);
  }
  std::memcpy(listing.buffer.get(), name.data(), name.size());
  listing.buffer[name.size()] = '\0';
  out->name = listing.buffer.get();
  // Entries reached through a link are listed as DT_LNK, as a real listing shows the link and not
  // what it leads to.
  out->type = entries->ThroughLinkAt(child) ? static_cast<unsigned char>(DT_LNK)
                                            : ListingType(entries->KindAt(child));
  // The ordinal shifted by one, which matches StatusOf for any entry that is in no link group.
  out->inode = entries->OrdinalAt(child) + 1u;
  return 1;
}

// Only the position is reset; the name buffer is kept for reuse.
void RecordedPlatform::RewindListing(FolderListing& listing) {
  if (!IsRecorded(listing.fd)) return system_.RewindListing(listing);
  listing.next = 0;
}

void RecordedPlatform::CloseListing(FolderListing& listing) {
  if (!IsRecorded(listing.fd)) return system_.CloseListing(listing);
  listing.fd = -1;
  listing.buffer.reset();
  listing.filled = listing.next = 0;
}

// A reference to a recorded folder is just a number in this side's span, and Close passes over
// such numbers.
int RecordedPlatform::OpenFolderReference(int folderFd, const char* name, int* fd) {
  if (!InTree(folderFd, name)) return system_.OpenFolderReference(folderFd, name, fd);
  RecordedEntry entry;
  if (int err = Resolve(folderFd, name, &entry)) return err;
  if (entry.kind != RecordedEntry::Kind::Folder) return ENOTDIR;
  *fd = firstFd_ + static_cast<int>(entry.folder);
  return 0;
}

int RecordedPlatform::OpenFile(int folderFd, const char* name, int* fd) {
  // Recorded contents are compared by their checksums, never read.
  if (InTree(folderFd, name)) return EACCES;
  return system_.OpenFile(folderFd, name, fd);
}

// Only folders have recorded descriptors, so reading one fails with EISDIR, as reading a directory
// does. errno is set here because this call reports failure through -1.
long RecordedPlatform::Read(int fd, void* buffer, std::size_t size) {
  if (IsRecorded(fd)) {
    errno = EISDIR;
    return -1;
  }
  return system_.Read(fd, buffer, size);
}

// Advice given on a recorded descriptor is dropped.
void RecordedPlatform::AdviseSequential(int fd) {
  if (!IsRecorded(fd)) system_.AdviseSequential(fd);
}

void RecordedPlatform::AdviseWillNeed(int fd, std::int64_t offset, std::int64_t length) {
  if (!IsRecorded(fd)) system_.AdviseWillNeed(fd, offset, length);
}

int RecordedPlatform::Seek(int fd, std::int64_t offset) {
  // Seek reports its error as a return value, so ESPIPE is returned directly.
  return IsRecorded(fd) ? ESPIPE : system_.Seek(fd, offset);
}

int RecordedPlatform::MapFile(int fd, std::int64_t offset, std::size_t length,
                              const char** address) {
  return IsRecorded(fd) ? ENODEV : system_.MapFile(fd, offset, length, address);
}

// Always passed on: MapFile refuses recorded descriptors, so any mapping comes from the real
// system.
void RecordedPlatform::UnmapFile(const char* address, std::size_t length) {
  system_.UnmapFile(address, length);
}

void RecordedPlatform::Close(int fd) {
  if (!IsRecorded(fd)) system_.Close(fd);
}

// A recorded descriptor has no real file behind it, so calls that tune or flush one get EINVAL.
int RecordedPlatform::SetDirectReads(int fd, bool direct) {
  return IsRecorded(fd) ? EINVAL : system_.SetDirectReads(fd, direct);
}

std::size_t RecordedPlatform::DirectAlignment(int fd, std::uint64_t device) {
  return IsRecorded(fd) ? 0 : system_.DirectAlignment(fd, device);
}

int RecordedPlatform::WriteBack(int fd) {
  return IsRecorded(fd) ? EINVAL : system_.WriteBack(fd);
}

int RecordedPlatform::DropCached(int fd) {
  return IsRecorded(fd) ? EINVAL : system_.DropCached(fd);
}

bool RecordedPlatform::HasCaseFoldFlag(int fd) {
  // A recorded folder has no case-fold flag to report, so the answer is false.
  return !IsRecorded(fd) && system_.HasCaseFoldFlag(fd);
}

std::string RecordedPlatform::FileSystemType(std::uint64_t device) {
  // A device in this side's range whose file system number was recorded gets the manifest's type:
  // firstDevice_ + 2 gives the third file system recorded. Any other device, including the other
  // side's, goes down to system_.
  if (device >= firstDevice_ && device - firstDevice_ < tree_.FileSystemCount())
    return tree_.FileSystem(static_cast<std::uint32_t>(device - firstDevice_));
  return system_.FileSystemType(device);
}

std::string RecordedPlatform::FileSystemTypeAt(int folderFd, const char* name) {
  RecordedEntry entry;
  // Find is false both outside the tree and for a recorded path that does not resolve; either case
  // goes on to system_.
  if (IsRecorded(folderFd) || Find(folderFd, name, &entry)) return "";
  return system_.FileSystemTypeAt(folderFd, name);
}

}  // namespace kelvara
