// An entry's metadata, read and compared.
#include "checks/EntryMetadata.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "checks/AttributeText.h"

namespace kelvara {
namespace {

// The three attribute names that get their own report labels and decoded values; ComparedAttribute
// also admits them beside the user.* names.
constexpr std::string_view kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kDefaultAcl = "system.posix_acl_default";
constexpr std::string_view kCapability = "security.capability";

// The report's attribute name for an extended attribute, and the name it shows beside it.
std::pair<std::string, std::string> Labelled(const std::string& name) {
  if (name == kAccessAcl) return {"acl", "access"};
  if (name == kDefaultAcl) return {"acl", "default"};
  if (name == kCapability) return {"capabilities", ""};
  // Any other compared name is reported as "xattr" and shown as it stands, e.g. "user.note" gives
  // {"xattr", "user.note"}.
  return {"xattr", name};
}

std::string ValueText(const std::string& name, const std::string* value) {
  // A null value is the side that lacks the attribute.
  if (!value) return "none";
  std::optional<std::string> decoded;
  if (name == kAccessAcl || name == kDefaultAcl) decoded = AclText(*value);
  if (name == kCapability) decoded = CapabilityText(*value);
  // A decoder that yields no text leaves the value shown as any other attribute's.
  return decoded ? *decoded : AttributeValueText(*value);
}

}  // namespace

bool ComparedAttribute(std::string_view name) {
  return name.starts_with("user.") || name == kCapability || name == kAccessAcl ||
         name == kDefaultAcl;
}

void ReadEntryMetadata(Platform& platform, int folderFd, const char* name, bool followLinks,
                       const FileStatus& status, EntryMetadata* out) {
  out->mode = status.mode;
  out->owner = status.owner;
  out->group = status.group;
  // Cleared first, so a reused EntryMetadata carries no attributes over; on a listing error it
  // returns with the list empty.
  out->attributes.clear();
  std::string names;
  out->attributesError = platform.ListAttributes(folderFd, name, followLinks, &names);
  if (out->attributesError) return;
  // The listing holds NUL-separated names, and a name without a final NUL ends at the listing's
  // end. E.g. "user.a\0user.b\0" (14 bytes) yields "user.a" with at moving to 7, then "user.b"
  // with at moving to 14.
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find('\0', at), names.size());
    std::string attribute = names.substr(at, end - at);
    at = end + 1;
    if (!ComparedAttribute(attribute)) continue;
    std::string value;
    const int err = platform.ReadAttribute(folderFd, name, followLinks, attribute.c_str(), &value);
    if (err == ENODATA) continue;  // gone since the listing
    // Any other error drops what was read so far, so the list is either whole or empty with the
    // error set.
    if (err) {
      out->attributesError = err;
      out->attributes.clear();
      return;
    }
    out->attributes.emplace_back(std::move(attribute), std::move(value));
  }
  // Sorted by name, then value, for the one-pass merge in MetadataDifferences.
  std::sort(out->attributes.begin(), out->attributes.end());
}

std::vector<AttributeDifference> MetadataDifferences(Platform& platform, const EntryMetadata& first,
                                                     const EntryMetadata& second,
                                                     MetadataScope scope) {
  std::vector<AttributeDifference> differs;
  if (scope.owners) {
    // Only the 07777 bits are compared; the type bits are not.
    if ((first.mode & 07777) != (second.mode & 07777))
      differs.push_back({"mode", "", ModeText(first.mode), ModeText(second.mode)});
    if (first.owner != second.owner)
      differs.push_back({"owner", "", IdText(first.owner, platform.UserName(first.owner)),
                         IdText(second.owner, platform.UserName(second.owner))});
    if (first.group != second.group)
      differs.push_back({"group", "", IdText(first.group, platform.GroupName(first.group)),
                         IdText(second.group, platform.GroupName(second.group))});
  }
  // Without the attribute scope, only mode, owner and group differences are returned.
  if (!scope.attributes) return differs;
  // Both lists are sorted by name: one pass over their union.
  auto a = first.attributes.begin(), b = second.attributes.begin();
  while (a != first.attributes.end() || b != second.attributes.end()) {
    const std::string* name;
    const std::string *firstValue = nullptr, *secondValue = nullptr;
    // The smaller name advances alone and counts as absent on the other side. For first {a, c} and
    // second {b, c}: a lacks a second value, b lacks a first, and c is reported only if its values
    // differ.
    if (b == second.attributes.end() || (a != first.attributes.end() && a->first < b->first)) {
      name = &a->first;
      firstValue = &(a++)->second;
    } else if (a == first.attributes.end() || b->first < a->first) {
      name = &b->first;
      secondValue = &(b++)->second;
    } else {
      name = &a->first;
      firstValue = &(a++)->second;
      secondValue = &(b++)->second;
      if (*firstValue == *secondValue) continue;
    }
    auto [attribute, shown] = Labelled(*name);
    differs.push_back({std::move(attribute), std::move(shown), ValueText(*name, firstValue),
                       ValueText(*name, secondValue)});
  }
  return differs;
}

}  // namespace kelvara
