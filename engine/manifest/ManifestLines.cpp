// The lines of a manifest read one at a time: the first, and each entry's.
#include "manifest/ManifestLines.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <map>

#include "checks/EntryMetadata.h"
#include "report/JsonText.h"

namespace kelvara {
namespace {

// The bytes of `text` when it is base64 as the writer writes it, the one spelling of them.
std::optional<std::string> WrittenBase64(std::string_view text) {
  std::optional<std::string> bytes = FromBase64(text);
  if (bytes && Base64(*bytes) != text) bytes.reset();
  return bytes;
}

// The members of one line, read strictly: a key that the writer never puts on such a line,
// or one whose value is of another type, is wrong rather than passed over, so that an edit
// cannot slip a meaning past the reader that the writer never gave.
class Fields {
 public:
  explicit Fields(const JsonMembers& members) : members_(members) {}

  // The member `key` when the line has it, counted as read. One of another type is noted as
  // wrong, and read as absent.
  const JsonValue* Find(std::string_view key, JsonValue::Type type) {
    const auto found = members_.find(key);
    if (found == members_.end()) return nullptr;
    ++read_;
    if (found->second.type == type) return &found->second;
    if (wrong_.empty())
      wrong_ = "its \"" + std::string(key) + "\" is not " +
               (type == JsonValue::Type::Number   ? "a whole number"
                : type == JsonValue::Type::String ? "a string"
                : type == JsonValue::Type::Bool   ? "true or false"
                                                  : "a list of strings");
    return nullptr;
  }
  const std::string* Text(std::string_view key) {
    const JsonValue* value = Find(key, JsonValue::Type::String);
    return value ? &value->text : nullptr;
  }
  std::optional<std::int64_t> Number(std::string_view key) {
    const JsonValue* value = Find(key, JsonValue::Type::Number);
    return value ? std::optional(value->number) : std::nullopt;
  }
  // A value given as "key" (UTF-8) or "key_base64" (bytes), never both.
  std::optional<std::string> Bytes(std::string_view key) {
    const std::string encodedKey = std::string(key) + "_base64";
    const std::string* text = Text(key);
    const std::string* encoded = Text(encodedKey);
    if (text && encoded) {
      Wrong("it gives both \"" + std::string(key) + "\" and \"" + encodedKey + "\"");
      return std::nullopt;
    }
    if (text) return *text;
    if (!encoded) return std::nullopt;
    // Base64 only as the writer writes it: for bytes that are not UTF-8, with no other
    // spelling of the same bytes.
    std::optional<std::string> bytes = WrittenBase64(*encoded);
    if (!bytes) {
      Wrong("its \"" + encodedKey + "\" is not base64");
      return std::nullopt;
    }
    if (IsUtf8(*bytes)) {
      Wrong("its \"" + encodedKey + "\" holds UTF-8, which is written as \"" + std::string(key) +
            "\"");
      return std::nullopt;
    }
    return bytes;
  }
  void Wrong(std::string why) {
    if (wrong_.empty()) wrong_ = std::move(why);
  }
  // What is wrong with a value read so far; "" when nothing is.
  const std::string& WrongValue() const { return wrong_; }
  // Once every key that the line may hold has been asked for: what is wrong, or "".
  std::string Problem() const {
    if (!wrong_.empty()) return wrong_;
    if (read_ != members_.size()) return "it holds a key that is not written on such a line";
    return "";
  }

 private:
  const JsonMembers& members_;
  std::size_t read_ = 0;
  std::string wrong_;
};

constexpr const char* kNotInWrittenForm =
    "it is not written as the writer writes its lines (a blank, or an escape it does not "
    "write)";

// Reads what version 3 records of an entry whose status was read: its mode's bits, owners
// and attributes, and a file's hard-link group; "" or what is wrong.
std::string ReadMetadata(Fields& fields, bool folder, RecordedEntry* entry) {
  const std::optional<std::int64_t> mode = fields.Number("mode");
  const std::optional<std::int64_t> uid = fields.Number("uid");
  const std::optional<std::int64_t> gid = fields.Number("gid");
  const JsonValue* text = fields.Find("xattr", JsonValue::Type::Strings);
  const JsonValue* encoded = fields.Find("xattr_base64", JsonValue::Type::Strings);
  const std::optional<std::int64_t> error = fields.Number("xattr_error");
  std::optional<std::int64_t> links, group;
  if (!folder) {
    links = fields.Number("links");
    group = fields.Number("link_group");
  }
  if (!fields.WrongValue().empty()) return "";  // said by the caller
  constexpr std::int64_t kLargestId = 0xffffffff;
  if (!mode || !uid || !gid) return "its mode or owners are missing";
  if (*mode < 0 || *mode > 07777 || *uid < 0 || *uid > kLargestId || *gid < 0 || *gid > kLargestId)
    return "its mode or owners are not a mode and owners";
  entry->permissions = static_cast<std::uint32_t>(*mode);
  entry->owner = static_cast<std::uint32_t>(*uid);
  entry->group = static_cast<std::uint32_t>(*gid);
  if (links.has_value() != group.has_value()) return "it gives a hard-link group half";
  if (links) {
    if (*links < 2 || *links > kLargestId || *group < 0 || *group >= kLargestId)
      return "its hard-link group is not one";
    entry->links = static_cast<std::uint32_t>(*links);
    entry->linkGroup = static_cast<std::uint32_t>(*group);
  }
  if (error) {
    if (*error <= 0 || *error > 4095 || text || encoded)
      return "its attributes' error is not one that the writer writes";
    entry->attributesError = static_cast<int>(*error);
    return "";
  }
  // Each list by name and value, in the order of the names; bytes that are not UTF-8 (in the
  // name or the value) put the pair in base64, in the list of its own.
  for (const JsonValue* list : {text, encoded}) {
    if (!list) continue;
    const bool base64 = list == encoded;
    if (list->strings.empty() || list->strings.size() % 2 != 0)
      return "its attributes are not given as names and values";
    const std::size_t first = entry->attributes.size();
    for (std::size_t i = 0; i < list->strings.size(); i += 2) {
      std::string pair[2] = {list->strings[i], list->strings[i + 1]};
      if (base64) {
        for (std::string& part : pair) {
          std::optional<std::string> bytes = WrittenBase64(part);
          if (!bytes) return "its \"xattr_base64\" is not base64";
          part = std::move(*bytes);
        }
        if (IsUtf8(pair[0]) && IsUtf8(pair[1]))
          return "its \"xattr_base64\" holds UTF-8, which is written in \"xattr\"";
      }
      if (!ComparedAttribute(pair[0]) || pair[0].find('\0') != std::string::npos)
        return "it names an attribute that is not recorded";
      if (entry->attributes.size() > first && !(entry->attributes.back().first < pair[0]))
        return "its attributes are not in the order of their names";
      entry->attributes.emplace_back(std::move(pair[0]), std::move(pair[1]));
    }
  }
  std::sort(entry->attributes.begin(), entry->attributes.end());
  for (std::size_t i = 1; i < entry->attributes.size(); ++i)
    if (entry->attributes[i - 1].first == entry->attributes[i].first)
      return "it names an attribute twice";
  return "";
}

template <std::size_t N>
int IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool InWrittenForm(std::string_view text) {
  const auto lowerHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == ' ' || c == '\t') return false;
      if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') return false;
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const std::string_view escape = text.substr(i + 1, 5);
      if (escape.empty()) return false;
      if (escape[0] == '"' || escape[0] == '\\' || escape[0] == 'n' || escape[0] == 't') {
        ++i;
        continue;
      }
      // \u00xx for a control other than a line feed and a tab
      if (escape.size() < 5 || escape.substr(0, 3) != "u00" || escape[3] > '1' ||
          !lowerHex(escape[4]) || escape == "u000a" || escape == "u0009")
        return false;
      i += 5;
    }
  }
  return true;
}

std::string ReadEntryLine(std::string_view text, int version, bool top, EntryLine* out) {
  const std::optional<JsonMembers> members = ReadFlatJsonObject(text);
  if (!members) return "it is not a JSON object";
  if (!InWrittenForm(text)) return kNotInWrittenForm;
  Fields fields(*members);
  const bool byPath = version == 1;
  // Version 1: the path from the top; later: the name, and the depth below the top.
  const std::optional<std::string> path = fields.Bytes(byPath ? "path" : "name");
  const std::optional<std::int64_t> depth =
      byPath ? std::optional<std::int64_t>() : fields.Number("depth");
  const std::string* kindName = fields.Text("kind");
  const std::string* faultName = fields.Text("error");
  if (!fields.WrongValue().empty()) return fields.WrongValue();
  if (!path) return byPath ? "it has no path" : "it has no name";
  if (!byPath && !depth) return "it has no depth";
  const int kind = kindName ? IndexOf(kManifestKinds, *kindName) : -1;
  if (kind < 0) return "it has no kind that this version knows";
  RecordedEntry& entry = out->entry;
  entry.kind = static_cast<RecordedEntry::Kind>(kind);
  if (faultName) {
    const int index = IndexOf(kManifestFaults, *faultName);
    if (index <= 0) return "it names an error that this version does not know";
    entry.fault = static_cast<RecordedEntry::Fault>(index);
    // The writer records no tree whose top it cannot read.
    if (top) return "the recorded path itself could not be read: nothing was recorded";
    if ((entry.fault == RecordedEntry::Fault::List && entry.kind != RecordedEntry::Kind::Folder) ||
        (entry.fault == RecordedEntry::Fault::Read && entry.kind != RecordedEntry::Kind::File))
      return "it names an error that an entry of its kind does not have";
  }
  const bool statusRead = entry.fault != RecordedEntry::Fault::Status;
  const bool folder = entry.kind == RecordedEntry::Kind::Folder;

  // Everything else that such a line holds, asked for at once: a key of the wrong type
  // is said as such rather than as missing.
  std::optional<std::int64_t> size, mtime, nanoseconds, rdev;
  std::optional<std::string> target;
  const std::string *fileSystem = nullptr, *digest = nullptr;
  std::string metadataProblem;
  std::optional<std::string> throughLink;
  if (statusRead && version >= 3) {
    metadataProblem = ReadMetadata(fields, folder, &entry);
    if (!top && entry.kind != RecordedEntry::Kind::Link) throughLink = fields.Bytes("link_target");
  }
  if (statusRead) {
    size = fields.Number("size");
    mtime = fields.Number("mtime");
    nanoseconds = fields.Number("mtime_ns");
    if (folder || top) fileSystem = fields.Text("fs");
    switch (entry.kind) {
      case RecordedEntry::Kind::Folder:
        out->device = fields.Number("device");
        if (!top) out->up = fields.Number("up");
        break;
      case RecordedEntry::Kind::File:
        if (entry.fault == RecordedEntry::Fault::None) digest = fields.Text("sha256");
        break;
      case RecordedEntry::Kind::CharDevice:
      case RecordedEntry::Kind::BlockDevice:
        rdev = fields.Number("rdev");
        break;
      case RecordedEntry::Kind::Link:
        target = fields.Bytes("target");
        break;
      default:
        break;
    }
  }
  if (std::string problem = fields.Problem(); !problem.empty()) return problem;
  if (!metadataProblem.empty()) return metadataProblem;

  if (statusRead && (!size || !mtime || !nanoseconds || *size < 0 || *nanoseconds < 0 ||
                     *nanoseconds > 999999999))
    return "its size or modified time is missing";
  if (statusRead) {
    entry.size = *size;
    entry.mtime = *mtime;
    entry.mtimeNanoseconds = static_cast<std::uint32_t>(*nanoseconds);
  }
  if (fileSystem) out->fileSystem = *fileSystem;
  out->checksum = digest && FromHex(*digest, &entry.digest);
  out->deviceNumber = rdev.has_value();
  if (rdev) entry.specialDevice = static_cast<std::uint64_t>(*rdev);
  out->target = target.has_value();
  if (target) entry.linkTarget = std::move(*target);
  if (throughLink) {
    if (throughLink->empty()) return "its link target is empty";
    entry.throughLink = true;
    entry.linkTarget = std::move(*throughLink);
  }

  if (top) {
    if (!path->empty() || (depth && *depth != 0))
      return "the first entry is not the recorded path itself";
  } else if (!byPath) {
    if (path->empty() || *path == "." || *path == ".." || path->find('\0') != std::string::npos ||
        path->find('/') != std::string::npos)
      return "its name is not the name of an entry";
    if (*depth < 1) return "its depth is not below the recorded path";
    out->depth = *depth;
  } else {
    const std::size_t slash = path->rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(*path)
                                      : std::string_view(*path).substr(slash + 1);
    // "/f" is no name below the top, whatever a lenient reading would make of it.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
        slash == 0)
      return "its path is not a path below the recorded one";
  }
  entry.name = std::move(*path);
  return "";
}

std::string ReadHeader(std::string_view text, ManifestHeader* header, int* read) {
  const std::optional<JsonMembers> line = ReadFlatJsonObject(text);
  const JsonValue* format = line ? JsonMember(*line, "format", JsonValue::Type::String) : nullptr;
  if (!format || format->text != kManifestFormat) return "is not a Kelvara manifest";
  const std::optional<std::int64_t> version = JsonNumber(*line, "version");
  if (!version) return "is not a Kelvara manifest: its first line has no version";
  if (*version < kOldestManifestVersion || *version > kManifestVersion)
    return "is a manifest of version " + std::to_string(*version) +
           "; this kelvara-verify reads versions " + std::to_string(kOldestManifestVersion) +
           " to " + std::to_string(kManifestVersion);
  *read = static_cast<int>(*version);
  if (!InWrittenForm(text)) return "line 1: " + std::string(kNotInWrittenForm);
  Fields fields(*line);
  fields.Text("format");
  fields.Number("version");
  const std::optional<std::string> root = fields.Bytes("root");
  const std::string* created = fields.Text("created");
  const JsonValue* one = fields.Find("one_file_system", JsonValue::Type::Bool);
  const JsonValue* patterns = fields.Find("exclude", JsonValue::Type::Strings);
  const JsonValue* encoded = fields.Find("exclude_base64", JsonValue::Type::Strings);
  if (std::string problem = fields.Problem(); !problem.empty()) return "line 1: " + problem;
  if (!root || !created || !one || !patterns)
    return "line 1: it does not say what was recorded, when and how";
  header->root = *root;
  header->created = *created;
  header->oneFileSystem = one->flag;
  header->exclusions = patterns->strings;
  if (encoded) {
    if (encoded->strings.empty()) return "line 1: its \"exclude_base64\" is empty";
    for (const std::string& text : encoded->strings) {
      std::optional<std::string> pattern = WrittenBase64(text);
      if (!pattern) return "line 1: a pattern is not base64";
      if (IsUtf8(*pattern))
        return "line 1: a pattern in \"exclude_base64\" is UTF-8, which is written in "
               "\"exclude\"";
      header->exclusions.push_back(*pattern);
    }
  }
  for (const std::string& pattern : header->exclusions)
    if (PassesOverEveryName(pattern))
      return "line 1: a pattern passes over every name, so that nothing would be checked";
  return "";
}

bool PassesOverEveryName(const std::string& pattern) {
  // Names of every shape: a letter, a digit, punctuation, a blank, a control, bytes that
  // are not UTF-8, a hidden name, a long one. A pattern that takes them all takes any.
  static const char* const kNames[] = {
      "a",        "Z",
      "0",        "-",
      " ",        "~",
      "[",        "\\",
      "*",        ".",
      ".hidden",  "\x01",
      "\xff\xfe", "\xc3\xa9t\xc3\xa9",
      "name.ext", "0123456789abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ"};
  for (const char* name : kNames)
    if (fnmatch(pattern.c_str(), name, 0) != 0) return false;
  return true;
}

}  // namespace kelvara
