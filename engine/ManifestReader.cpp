// The manifest's lines, checked and read into a recorded tree.
#include "ManifestReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "JsonText.h"
#include "Sha256.h"

namespace kelvara {
namespace {

using Members = std::map<std::string, JsonValue, std::less<>>;

// A first line longer than this is refused before its newline is found, so a large file that is no
// manifest is not held in memory.
constexpr std::size_t kLongestFirstLine = 1024 * 1024;
// A path tens of thousands of folders deep fits many times over.
constexpr std::size_t kLongestLine = 64 * 1024 * 1024;

// A member of another JSON type counts as absent, so a size written as a string is refused just
// like a missing one.
const JsonValue* Member(const Members& members, std::string_view key, JsonValue::Type type) {
  const auto found = members.find(key);
  return found != members.end() && found->second.type == type ? &found->second : nullptr;
}

// A value given as "key" (UTF-8) or "key_base64" (bytes).
std::optional<std::string> Bytes(const Members& members, std::string_view key) {
  // The plain UTF-8 form is taken when present, and the "_base64" form only without it. A base64
  // value that does not decode yields nullopt, as if it were absent.
  if (const JsonValue* text = Member(members, key, JsonValue::Type::String)) return text->text;
  if (const JsonValue* encoded =
          Member(members, std::string(key) + "_base64", JsonValue::Type::String))
    return FromBase64(encoded->text);
  return std::nullopt;
}

std::optional<std::int64_t> Number(const Members& members, std::string_view key) {
  if (const JsonValue* value = Member(members, key, JsonValue::Type::Number)) return value->number;
  return std::nullopt;
}

// Linear search. Returns the position of `name`, or -1.
template <std::size_t N>
int IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// Reads the entry lines into a tree, one after the other.
class TreeBuilder {
 public:
  explicit TreeBuilder(RecordedTree* tree) : tree_(tree) {}

  // Adds the entry of one line; "" or what is wrong with it.
  std::string Add(const Members& line);
  std::size_t Entries() const { return entries_; }

 private:
  // A folder that later lines may lie in: its path is the first `length` bytes of the
  // deepest one's, so that a deep tree costs one path, not one per level.
  struct Open {
    // Where this folder's path ends within `deepest_`.
    std::size_t length;
    // Its index in the tree, which becomes the parent of the lines that lie in it.
    std::uint32_t index;
  };
  RecordedTree* tree_;
  // The chain of folders from the top to the newest folder. Every one of them has a path that is a
  // prefix of `deepest_`.
  std::vector<Open> descent_;  // deepest last
  std::string deepest_;        // the path of the deepest folder of the descent
  std::size_t entries_ = 0;
};

// The first line must be the top, with an empty path. Every later line must lie in a folder still
// on the descent. So a folder's contents must follow it before the walk leaves it, and a folder
// cannot be returned to once it has been left.
std::string TreeBuilder::Add(const Members& line) {
  const std::optional<std::string> path = Bytes(line, "path");
  if (!path) return "it has no path";
  const JsonValue* kindName = Member(line, "kind", JsonValue::Type::String);
  const int kind = kindName ? IndexOf(kManifestKinds, kindName->text) : -1;
  if (kind < 0) return "it has no kind that this version knows";
  RecordedEntry entry;
  entry.kind = static_cast<RecordedEntry::Kind>(kind);
  if (const JsonValue* fault = Member(line, "error", JsonValue::Type::String)) {
    const int index = IndexOf(kManifestFaults, fault->text);
    // Position 0 is refused together with unknown names, so no line can name the fault at position
    // 0.
    if (index <= 0) return "it names an error that this version does not know";
    entry.fault = static_cast<RecordedEntry::Fault>(index);
  }
  // Only a Status fault excuses a line from giving its size and modified time. Other faults still
  // need both.
  const bool statusRead = entry.fault != RecordedEntry::Fault::Status;
  const std::optional<std::int64_t> size = Number(line, "size"), mtime = Number(line, "mtime"),
                                    nanoseconds = Number(line, "mtime_ns");
  if (statusRead && (!size || !mtime || !nanoseconds || *size < 0 || *nanoseconds < 0 ||
                     *nanoseconds > 999999999))
    return "its size or modified time is missing";
  if (statusRead) {
    entry.size = *size;
    entry.mtime = *mtime;
    entry.mtimeNanoseconds = static_cast<std::uint32_t>(*nanoseconds);
  }

  // Where it lies: the top first, then each entry in a folder recorded before it.
  std::uint32_t parent = RecordedTree::kNone;
  std::string_view name = *path;
  if (entries_ == 0) {
    if (!path->empty()) return "the first entry is not the recorded path itself";
  } else {
    // "a/b/c" splits into the folder "a/b" and the name "c". "x" splits into the folder "" and the
    // name "x".
    const std::size_t slash = path->rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(*path).substr(0, slash);
    name = slash == std::string::npos ? std::string_view(*path)
                                      : std::string_view(*path).substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
      return "its path is not a path below the recorded one";
    // Pops until the deepest open folder's path equals `folder`. Example: with top(0), a(1) and
    // a/b(3) open, the line "a/z" pops a/b, because 3 ≠ 1, and stops at a. A later line in "a/b"
    // then fails.
    while (!descent_.empty() && (descent_.back().length != folder.size() ||
                                 std::string_view(deepest_).substr(0, folder.size()) != folder))
      descent_.pop_back();
    if (descent_.empty()) return "its folder is not recorded before it";
    parent = descent_.back().index;
  }

  // A folder whose status was read must give a device number. With "fs" it brings in the next file
  // system, numbered exactly the count so far: 0, 1, 2 and so on. Without "fs" it must reuse a
  // number already given. Other entries take their parent's number.
  if (entry.kind == RecordedEntry::Kind::Folder && statusRead) {
    const std::optional<std::int64_t> device = Number(line, "device");
    if (!device || *device < 0) return "its file system is missing";
    if (const JsonValue* type = Member(line, "fs", JsonValue::Type::String)) {
      if (static_cast<std::size_t>(*device) != tree_->FileSystemCount())
        return "its file system is numbered out of order";
      tree_->AddFileSystem(type->text);
    } else if (static_cast<std::size_t>(*device) >= tree_->FileSystemCount()) {
      return "its file system is not recorded before it";
    }
    entry.fileSystem = static_cast<std::uint32_t>(*device);
  } else if (parent != RecordedTree::kNone) {
    entry.fileSystem = tree_->At(parent).fileSystem;
  } else if (tree_->FileSystemCount() == 0) {
    const JsonValue* type = Member(line, "fs", JsonValue::Type::String);
    tree_->AddFileSystem(type ? type->text : "");
  }

  // "up" marks a folder as the same as one `up` levels above its parent, where 0 means the parent
  // itself. The walk is refused when it would climb past the top.
  if (const std::optional<std::int64_t> up = Number(line, "up")) {
    if (entry.kind != RecordedEntry::Kind::Folder || parent == RecordedTree::kNone || *up < 0)
      return "it leads back to no folder above it";
    std::uint32_t same = parent;
    for (std::int64_t level = 0; level < *up; ++level) {
      if (same == RecordedTree::kTop) return "it leads back above the recorded path";
      same = tree_->At(same).parent;
    }
    entry.same = same;
  }
  std::string target;
  // Extra fields by kind. A file without a fault needs a hex sha256. A device with its status read
  // needs rdev. A link with its status read needs a target, plain or base64. Other kinds need
  // nothing more.
  switch (entry.kind) {
    case RecordedEntry::Kind::File:
      if (entry.fault == RecordedEntry::Fault::None) {
        const JsonValue* digest = Member(line, "sha256", JsonValue::Type::String);
        if (!digest || !FromHex(digest->text, &entry.digest)) return "its checksum is missing";
      }
      break;
    case RecordedEntry::Kind::CharDevice:
    case RecordedEntry::Kind::BlockDevice:
      if (statusRead) {
        const std::optional<std::int64_t> device = Number(line, "rdev");
        if (!device) return "its device number is missing";
        entry.specialDevice = static_cast<std::uint64_t>(*device);
      }
      break;
    case RecordedEntry::Kind::Link:
      if (statusRead) {
        const std::optional<std::string> read = Bytes(line, "target");
        if (!read) return "its link target is missing";
        target = *read;
      }
      break;
    default:
      break;
  }

  const std::uint32_t index = tree_->Add(parent, name, entry, target);
  // Only folders that are not references to earlier ones open a level. Their parent was the last
  // on the descent, so every path kept there stays a prefix of the new `deepest_`.
  if (entry.kind == RecordedEntry::Kind::Folder && entry.same == RecordedTree::kNone) {
    deepest_ = *path;
    descent_.push_back({path->size(), index});
  }
  ++entries_;
  return "";
}

// Requires the format to be kManifestFormat and the version to equal kManifestVersion exactly. The
// other members are optional. Plain and base64 patterns are both appended, the plain ones first.
std::string ReadHeader(std::string_view text, ManifestHeader* header) {
  const std::optional<Members> line = ReadFlatJsonObject(text);
  const JsonValue* format = line ? Member(*line, "format", JsonValue::Type::String) : nullptr;
  if (!format || format->text != kManifestFormat) return "is not a Kelvara manifest";
  const std::optional<std::int64_t> version = Number(*line, "version");
  if (!version) return "is not a Kelvara manifest: its first line has no version";
  if (*version != kManifestVersion)
    return "is a manifest of version " + std::to_string(*version) +
           "; this kelvara-verify reads version " + std::to_string(kManifestVersion);
  if (std::optional<std::string> root = Bytes(*line, "root")) header->root = *root;
  if (const JsonValue* created = Member(*line, "created", JsonValue::Type::String))
    header->created = created->text;
  if (const JsonValue* one = Member(*line, "one_file_system", JsonValue::Type::Bool))
    header->oneFileSystem = one->flag;
  if (const JsonValue* patterns = Member(*line, "exclude", JsonValue::Type::Strings))
    header->exclusions = patterns->strings;
  if (const JsonValue* patterns = Member(*line, "exclude_base64", JsonValue::Type::Strings))
    for (const std::string& encoded : patterns->strings) {
      std::optional<std::string> pattern = FromBase64(encoded);
      if (!pattern) return "line 1: a pattern is not base64";
      header->exclusions.push_back(*pattern);
    }
  return "";
}

}  // namespace

// Reads 1 MiB chunks, splits them at '\n' and gives each line to `take` one line late. The line
// left at the end is the trailer, which is neither hashed nor read as an entry. The trailer is
// then checked in this order: its shape, the checksum, the first bad line, the count of entries,
// at least one entry, and finally names given twice.
std::string ReadManifest(const std::string& file, RecordedTree* tree, ManifestHeader* header) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  // Closes the descriptor on every return path.
  const struct Closing {
    int fd;
    ~Closing() { close(fd); }
  } closing{fd};
  // No line is shorter than this, nor are its names longer than the file.
  constexpr std::size_t kShortestLine = 40;
  struct stat status {};
  // At most size/40 + 1 entries and size bytes of names. For example, a 4,000,000-byte file
  // reserves room for 100,001 entries. A failed fstat or an empty file reserves nothing.
  if (fstat(fd, &status) == 0 && status.st_size > 0)
    tree->Reserve(static_cast<std::size_t>(status.st_size) / kShortestLine + 1,
                  static_cast<std::size_t>(status.st_size));
  std::string buffer(1024 * 1024, '\0');
  std::string line, last;  // the line being read, and the one before it, not yet summed
  // `haveLast`: whether `last` holds a line. `ended`: whether the bytes read so far end with '\n'.
  // `empty`: whether read gave no bytes at all.
  bool haveLast = false, ended = true, empty = true;
  std::size_t number = 0;  // of `last`
  std::string problem;     // the first line that says no entry
  Sha256 hash;
  TreeBuilder builder(tree);
  // Each line is read once the next has begun, so that the last, which is not part of the
  // checksum, is left at the end.
  auto take = [&](std::string&& next) -> std::string {
    if (haveLast) {
      hash.Update(last.data(), last.size());
      // Every line before the trailer is summed with its newline.
      hash.Update("\n", 1);
      // A bad header stops reading at once. A bad entry line is only noted and the rest is still
      // hashed, so that a changed manifest is reported as changed rather than by its first bad
      // line. Lines after the first problem are no longer parsed.
      if (number == 1) {
        if (std::string refusal = ReadHeader(last, header); !refusal.empty()) return refusal;
      } else if (problem.empty()) {
        const std::optional<Members> members = ReadFlatJsonObject(last);
        const std::string wrong = members ? builder.Add(*members) : "it is not a JSON object";
        if (!wrong.empty()) problem = "line " + std::to_string(number) + ": " + wrong;
      }
    }
    last = std::move(next);
    haveLast = true;
    ++number;
    return "";
  };
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (n == 0) break;
    empty = false;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    for (;;) {
      const std::size_t end = chunk.find('\n');
      // `line` gathers a line across chunk boundaries. When no '\n' is found, the whole rest of
      // the chunk is appended.
      line.append(chunk.substr(0, end));
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (std::string refusal = take(std::move(line)); !refusal.empty()) return refusal;
      line.clear();
    }
    ended = line.empty();
    // A line this long is no manifest's: it is not read on into memory.
    if (!haveLast && line.size() > kLongestFirstLine) return "is not a Kelvara manifest";
    // `number` counts the lines taken, so the line still being gathered is number + 1.
    if (line.size() > kLongestLine)
      return "line " + std::to_string(number + 1) + ": it is longer than any entry's";
  }
  if (empty) return "is empty: not a manifest";
  // Data that does not end with a newline is always refused, because the trailer must end with
  // one. With no complete line, the fragment is tried as a header only to choose between the two
  // messages.
  if (!ended) {
    // A last line without its end: a manifest cut short, or no manifest at all.
    if (!haveLast)
      return ReadHeader(line, header).empty() ? "is cut short: it holds no entries"
                                              : "is not a Kelvara manifest";
    if (std::string refusal = take(std::move(line)); !refusal.empty()) return refusal;
    return "is cut short: it does not end with the manifest's last line";
  }
  // With only one complete line, `take` never read the header, so it is checked here.
  if (number == 1) {
    // The first line alone, or no manifest.
    const std::string refusal = ReadHeader(last, header);
    return refusal.empty() ? "is cut short: it holds no entries" : refusal;
  }
  // The trailer must be an object with exactly the two members "entries" and "sha256".
  const std::optional<Members> trailer = ReadFlatJsonObject(last);
  const std::optional<std::int64_t> entries = trailer ? Number(*trailer, "entries") : std::nullopt;
  const JsonValue* digest = trailer ? Member(*trailer, "sha256", JsonValue::Type::String) : nullptr;
  if (!entries || !digest || trailer->size() != 2)
    return "is cut short: it does not end with the manifest's last line";
  // Checked before `problem`, so tampering is reported ahead of any line's own fault.
  if (digest->text != ToHex(hash.Final()))
    return "has been changed since it was written: its checksum does not match";
  if (!problem.empty()) return problem;
  if (static_cast<std::size_t>(*entries) != builder.Entries())
    return "has been changed since it was written: it does not hold as many entries as it says";
  if (builder.Entries() == 0) return "is cut short: it holds no entries";
  // A failed Seal is reported as an entry named twice.
  if (!tree->Seal()) return "names an entry twice";
  return "";
}

}  // namespace kelvara
