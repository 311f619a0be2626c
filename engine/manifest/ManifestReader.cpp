// A manifest checked whole, and its folders placed for the recorded tree.
#include "manifest/ManifestReader.h"

#include <fnmatch.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "manifest/ManifestLines.h"
#include "report/JsonText.h"
#include "system/FileSystems.h"
#include "system/Sha256.h"

namespace kelvara {
namespace {

constexpr std::size_t kLongestFirstLine = 1024 * 1024;
// What one read takes in; the lines are gathered from it.
constexpr std::size_t kReadSize = 256 * 1024;

// Whether an entry named `name` is passed over by one of `patterns`, as the walk decides.
bool PassedOver(const std::vector<std::string>& patterns, std::string_view name) {
  const std::string terminated(name);
  for (const std::string& pattern : patterns)
    if (fnmatch(pattern.c_str(), terminated.c_str(), 0) == 0) return true;
  return false;
}

// Reads the entry lines as they come, each placed in its folder and checked against how
// the first line says the tree was walked. Only the folders are kept: where each lies in
// the file, so that the tree reads a folder's entries again when the walk needs them, and,
// while a folder is open, a hash of each of its names, to find a name given twice.
class TreeBuilder {
 public:
  TreeBuilder(RecordedTree* tree, const ManifestHeader* header, const int* version)
      : tree_(tree), header_(header), version_(version) {}

  // Adds the entry of the line `text`, which lies at byte `offset` of the file and ends
  // before `next`; "" or what is wrong with it.
  std::string Add(std::string_view text, std::uint64_t offset, std::uint64_t next);
  // Closes every folder still open at the last line, at `offset`. False when a folder names
  // an entry twice.
  bool End(std::uint64_t offset);
  std::uint64_t Entries() const { return entries_; }

 private:
  // A folder that later lines may lie in: its path is the first `length` bytes of the
  // deepest one's, so that a deep tree costs one path, not one per level.
  struct Open {
    std::size_t length;
    std::uint32_t folder;
    std::size_t namesAt;  // where the hashes of its names begin in `names_`
  };
  // The deepest open folder ends before the line at `offset`.
  void Close(std::uint64_t offset);

  RecordedTree* tree_;
  const ManifestHeader* header_;
  const int* version_;         // the first line's, once read
  std::vector<Open> descent_;  // deepest last; by depth from version 2 on
  std::string deepest_;        // version 1: the path of the deepest folder of the descent
  // The hashes of the names of the open folders, each folder's after the one above's: a
  // folder closes before the one above it holds another name.
  std::vector<std::size_t> names_;
  std::vector<std::uint32_t> twice_;  // folders where two names share a hash
  std::uint64_t entries_ = 0;
  std::uint32_t linkGroups_ = 0;  // the hard-link groups numbered so far
};

void TreeBuilder::Close(std::uint64_t offset) {
  Open& open = descent_.back();
  RecordedFolderPlace& place = tree_->PlaceOf(open.folder);
  place.end = offset;
  place.endOrdinal = entries_;
  place.endFolder = static_cast<std::uint32_t>(tree_->FolderCount());
  const auto first = names_.begin() + static_cast<std::ptrdiff_t>(open.namesAt);
  std::sort(first, names_.end());
  if (std::adjacent_find(first, names_.end()) != names_.end()) twice_.push_back(open.folder);
  names_.erase(first, names_.end());
  descent_.pop_back();
}

bool TreeBuilder::End(std::uint64_t offset) {
  while (!descent_.empty()) Close(offset);
  // Two names of one hash are told apart by the names themselves.
  for (std::uint32_t folder : twice_) {
    std::shared_ptr<const RecordedFolder> entries;
    if (tree_->Entries(folder, &entries) != 0 || !entries->Unique()) return false;
  }
  return true;
}

std::string TreeBuilder::Add(std::string_view text, std::uint64_t offset, std::uint64_t next) {
  const bool top = entries_ == 0;
  const bool byPath = *version_ == 1;
  EntryLine line;
  if (std::string wrong = ReadEntryLine(text, *version_, top, &line); !wrong.empty()) return wrong;
  RecordedEntry& entry = line.entry;
  const bool statusRead = entry.fault != RecordedEntry::Fault::Status;
  const bool folder = entry.kind == RecordedEntry::Kind::Folder;

  // Where it lies: the top first, then each entry in a folder recorded before it.
  std::uint32_t parent = RecordedTree::kNone;
  std::string_view name = entry.name;
  const std::size_t pathSize = entry.name.size();
  if (top) {
  } else if (!byPath) {
    // The folder one level up that came last; a folder of that depth that was not listed
    // (or leads back up) ends the one before it, and holds nothing.
    if (static_cast<std::uint64_t>(line.depth) > descent_.size())
      return "its folder is not recorded before it";
    while (descent_.size() > static_cast<std::size_t>(line.depth)) Close(offset);
    parent = descent_.back().folder;
  } else {
    const std::size_t slash = name.rfind('/');
    const std::string_view folderPath =
        slash == std::string::npos ? std::string_view() : name.substr(0, slash);
    name = slash == std::string::npos ? name : name.substr(slash + 1);
    while (!descent_.empty() &&
           (descent_.back().length != folderPath.size() ||
            std::string_view(deepest_).substr(0, folderPath.size()) != folderPath))
      Close(offset);
    if (descent_.empty()) return "its folder is not recorded before it";
    parent = descent_.back().folder;
  }
  if (!top) {
    // What the walk that recorded the tree passed over, the first line must not pass over
    // now: a pattern added afterwards would have the copy's entries passed over as well.
    if (PassedOver(header_->exclusions, name))
      return "its name is one that the manifest's patterns pass over";
    // Nor may the walk have entered a folder that it does not enter.
    const std::uint32_t holder = tree_->FolderAt(parent).fileSystem;
    if (holder != 0 && (header_->oneFileSystem || IsPseudoFileSystem(tree_->FileSystem(holder))))
      return "it lies in a folder on a file system that the walk does not enter";
  }

  if (folder && statusRead) {
    const std::optional<std::int64_t>& device = line.device;
    if (!device || *device < 0) return "its file system is missing";
    if (line.fileSystem) {
      if (static_cast<std::uint64_t>(*device) != tree_->FileSystemCount())
        return "its file system is numbered out of order";
      tree_->AddFileSystem(*line.fileSystem);
    } else if (static_cast<std::uint64_t>(*device) >= tree_->FileSystemCount()) {
      return "its file system is not recorded before it";
    }
    entry.fileSystem = static_cast<std::uint32_t>(*device);
  } else if (parent != RecordedTree::kNone) {
    entry.fileSystem = tree_->FolderAt(parent).fileSystem;
  } else if (tree_->FileSystemCount() == 0) {
    tree_->AddFileSystem(line.fileSystem ? *line.fileSystem : "");
  }

  if (line.up) {
    if (*line.up < 0) return "it leads back to no folder above it";
    std::uint32_t same = parent;
    for (std::int64_t level = 0; level < *line.up; ++level) {
      if (same == RecordedTree::kTop) return "it leads back above the recorded path";
      same = tree_->FolderAt(same).parent;
    }
    entry.same = same;
  }
  switch (entry.kind) {
    case RecordedEntry::Kind::File:
      if (entry.fault == RecordedEntry::Fault::None && !line.checksum)
        return "its checksum is missing";
      break;
    case RecordedEntry::Kind::CharDevice:
    case RecordedEntry::Kind::BlockDevice:
      if (statusRead && !line.deviceNumber) return "its device number is missing";
      break;
    case RecordedEntry::Kind::Link:
      if (statusRead && !line.target) return "its link target is missing";
      break;
    default:
      break;
  }

  // Hard-link groups are numbered as they are first met.
  if (entry.linkGroup != RecordedEntry::kNone) {
    if (entry.linkGroup > linkGroups_) return "its hard-link group is numbered out of order";
    if (entry.linkGroup == linkGroups_) ++linkGroups_;
  }
  if (!descent_.empty()) {
    names_.push_back(std::hash<std::string_view>()(name));
    ++tree_->PlaceOf(parent).count;
  }
  entry.ordinal = entries_++;
  if (folder) {
    RecordedFolderPlace place;
    place.entriesAt = place.end = next;
    place.ordinal = entry.ordinal;
    place.endOrdinal = entries_;
    place.size = entry.size;
    place.mtime = entry.mtime;
    place.mtimeNanoseconds = entry.mtimeNanoseconds;
    place.parent = parent;
    place.same = entry.same;
    place.fileSystem = entry.fileSystem;
    place.depth = parent == RecordedTree::kNone ? 0 : tree_->FolderAt(parent).depth + 1;
    place.fault = entry.fault;
    place.permissions = entry.permissions;
    place.owner = entry.owner;
    place.group = entry.group;
    place.lineAt = offset;
    entry.folder = tree_->AddFolder(place);
    tree_->PlaceOf(entry.folder).endFolder = entry.folder + 1;
    // Only a folder that was listed holds entries.
    if (entry.same == RecordedTree::kNone && entry.fault == RecordedEntry::Fault::None) {
      if (byPath) deepest_ = entry.name;
      descent_.push_back({pathSize, entry.folder, names_.size()});
    }
  }
  if (top) {
    entry.name.clear();
    tree_->SetTop(entry);
  }
  return "";
}

}  // namespace

bool IsManifest(const std::string& file, Platform& platform) {
  PlatformFd fd(platform);
  if (platform.OpenFile(kCurrentFolder, file.c_str(), fd.Out()) != 0) return false;
  std::string line;
  char buffer[4096];
  for (;;) {
    const long n = platform.Read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t end = chunk.find('\n');
    line.append(chunk.substr(0, end));
    if (end != std::string_view::npos || line.size() > kLongestFirstLine) break;
  }
  const std::optional<JsonMembers> members = ReadFlatJsonObject(line);
  const JsonValue* format =
      members ? JsonMember(*members, "format", JsonValue::Type::String) : nullptr;
  return format && format->text == kManifestFormat;
}

namespace {

// The kind of a file that a manifest cannot be read from, as words that follow its name,
// or "" for a file or a pipe.
std::string NotReadableKind(const FileStatus& status) {
  switch (status.mode & S_IFMT) {
    case S_IFREG:
    case S_IFIFO:
      return "";
    case S_IFDIR:
      return "is a folder";
    case S_IFCHR:
      return "is a character device";
    case S_IFBLK:
      return "is a block device";
    case S_IFSOCK:
      return "is a socket";
    default:
      return "is not a file";
  }
}

// A manifest that cannot be read twice (a pipe) is kept, as it is read, in a file with no
// name where temporary files go, which the tree reads again. Returns 0 or an errno value.
int MakeSpool(Platform& platform, PlatformFd* spool) {
  const char* folder = std::getenv("TMPDIR");
  return platform.CreateUnnamedFile(folder && *folder ? folder : "/tmp", spool->Out());
}

// Writes all of `chunk` to `fd`. Returns 0 or an errno value.
int WriteAll(Platform& platform, int fd, std::string_view chunk) {
  while (!chunk.empty()) {
    const long wrote = platform.Write(fd, chunk.data(), chunk.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    chunk.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// ReadManifest, but for what it gives back.
std::string CheckWhole(int given, RecordedTree* tree, ManifestHeader* header, Platform& platform) {
  PlatformFd fd(platform), spool(platform);
  *fd.Out() = given;
  if (platform.Seek(fd.Get(), 0) != 0) {
    if (const int err = MakeSpool(platform, &spool))
      return std::string("cannot be read: no room for a copy of the stream: ") + std::strerror(err);
  }
  std::string buffer(kReadSize, '\0');
  std::string line, last;  // the line being read, and the one before it, not yet summed
  bool haveLast = false, ended = true, empty = true;
  std::size_t number = 0;                // of `last`
  std::uint64_t lineAt = 0, lastAt = 0;  // where each begins in the file
  std::string problem;                   // the first line that says no entry
  Sha256 hash;
  int version = 0;
  TreeBuilder builder(tree, header, &version);
  // Each line is read once the next has begun, so that the last, which is not part of the
  // checksum, is left at the end.
  auto take = [&](std::string&& next) -> std::string {
    if (haveLast) {
      hash.Update(last.data(), last.size());
      hash.Update("\n", 1);
      if (number == 1) {
        if (std::string refusal = ReadHeader(last, header, &version); !refusal.empty())
          return refusal;
        tree->Begin(platform, version);
      } else if (problem.empty()) {
        const std::string wrong = builder.Add(last, lastAt, lastAt + last.size() + 1);
        if (!wrong.empty()) problem = "line " + std::to_string(number) + ": " + wrong;
      }
    }
    lastAt = lineAt;
    lineAt += next.size() + 1;
    last = std::move(next);
    haveLast = true;
    ++number;
    return "";
  };
  for (;;) {
    const long n = platform.Read(fd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (n == 0) break;
    empty = false;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (spool.Get() >= 0)
      if (const int err = WriteAll(platform, spool.Get(), chunk))
        return std::string("cannot be read: no room for a copy of the stream: ") +
               std::strerror(err);
    for (;;) {
      const std::size_t end = chunk.find('\n');
      line.append(chunk.substr(0, end));
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (std::string refusal = take(std::move(line)); !refusal.empty()) return refusal;
      line.clear();
    }
    ended = line.empty();
    // A line this long is no manifest's: it is not read on into memory.
    if (!haveLast && line.size() > kLongestFirstLine) return "is not a Kelvara manifest";
    if (line.size() > kLongestManifestLine)
      return "line " + std::to_string(number + 1) + ": it is longer than any entry's";
  }
  if (empty) return "is empty: not a manifest";
  if (!ended) {
    // A last line without its end: a manifest cut short, or no manifest at all.
    if (!haveLast)
      return ReadHeader(line, header, &version).empty() ? "is cut short: it holds no entries"
                                                        : "is not a Kelvara manifest";
    if (std::string refusal = take(std::move(line)); !refusal.empty()) return refusal;
    return "is cut short: it does not end with the manifest's last line";
  }
  if (number == 1) {
    // The first line alone, or no manifest.
    const std::string refusal = ReadHeader(last, header, &version);
    return refusal.empty() ? "is cut short: it holds no entries" : refusal;
  }
  const std::optional<JsonMembers> trailer =
      InWrittenForm(last) ? ReadFlatJsonObject(last) : std::nullopt;
  const std::optional<std::int64_t> entries =
      trailer ? JsonNumber(*trailer, "entries") : std::nullopt;
  const JsonValue* digest =
      trailer ? JsonMember(*trailer, "sha256", JsonValue::Type::String) : nullptr;
  if (!entries || !digest || trailer->size() != 2)
    return "is cut short: it does not end with the manifest's last line";
  if (digest->text != ToHex(hash.Final()))
    return "has been changed since it was written: its checksum does not match";
  if (!problem.empty()) return problem;
  if (static_cast<std::uint64_t>(*entries) != builder.Entries())
    return "has been changed since it was written: it does not hold as many entries as it says";
  if (builder.Entries() == 0) return "is cut short: it holds no entries";
  PlatformFd& kept = spool.Get() >= 0 ? spool : fd;
  tree->Open(kept.Get(), builder.Entries());
  *kept.Out() = -1;  // the tree's now
  if (!builder.End(lastAt)) return "names an entry twice";
  return "";
}

}  // namespace

std::string ReadManifest(const std::string& file, RecordedTree* tree, ManifestHeader* header,
                         Platform& platform) {
  // Told by its kind before it is opened: a device's open may do something of its own.
  FileStatus status;
  if (const int err = platform.Stat(kCurrentFolder, file.c_str(), true, &status))
    return std::string("cannot be read: ") + std::strerror(err);
  if (std::string kind = NotReadableKind(status); !kind.empty())
    return kind + ": a manifest is read from a file or a pipe";
  int fd = -1;
  if (const int err = platform.OpenToRead(file, &fd))
    return std::string("cannot be read: ") + std::strerror(err);
  return ReadManifestFrom(fd, tree, header, platform);
}

std::string ReadManifestFrom(int fd, RecordedTree* tree, ManifestHeader* header,
                             Platform& platform) {
  std::string refusal = CheckWhole(fd, tree, header, platform);
  // What the check of the lines held goes back to the system at once: the walk runs on
  // another thread, whose allocations come from a heap of their own.
  malloc_trim(0);
  return refusal;
}

}  // namespace kelvara
