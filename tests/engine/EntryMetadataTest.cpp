// An entry's metadata: the attributes read through the platform, the ACL and capability
// values decoded from the kernel's bytes, and what two entries' differences read as.
#include "checks/EntryMetadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "checks/AttributeText.h"

namespace kelvara {
namespace {

// Packs v into four bytes, lowest first, the order the ACL and capability decoders under test read
// them; 0x02000001, for instance, becomes the bytes 01 00 00 02.
std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// Keeps only the two lowest bytes of v, lowest first; the upper half is dropped, which is harmless
// for the small tag and permission values passed here.
std::string Le16(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
// One eight-byte ACL entry: a two-byte tag, two-byte permissions, then a four-byte id; the refused
// "cut in an entry" case keeps five of these eight bytes.
std::string AclEntry(std::uint32_t tag, std::uint32_t perm, std::uint32_t id) {
  return Le16(tag) + Le16(perm) + Le32(id);
}

// A platform whose files hold the attributes a test gives them, under any name.
class AttributePlatform : public test::FixedClockPlatform {
 public:
  // A std::map, so ListAttributes hands out the names in sorted key order, and that is the order
  // the expected vectors below follow.
  std::map<std::string, std::string> attributes;
  // Returned only after the names are filled in, so a failing list still leaves the full name list
  // for the caller.
  int listError = 0;
  // When nonzero, every read fails with this error before any lookup, even for names that are
  // present.
  int readError = 0;
  int ListAttributes(int, const char*, bool, std::string* names) override {
    names->clear();
    // Each name is followed by a NUL, giving one buffer of NUL-separated names.
    for (const auto& [name, value] : attributes) names->append(name).push_back('\0');
    return listError;
  }
  int ReadAttribute(int, const char*, bool, const char* attribute, std::string* value) override {
    if (readError) return readError;
    const auto at = attributes.find(attribute);
    // An attribute that is not held reads as ENODATA.
    if (at == attributes.end()) return ENODATA;
    *value = at->second;
    return 0;
  }
  // Only id 0 has a name; any other id yields "", and the difference test shows owner 1000 as
  // plain "1000" with no name in parentheses.
  std::string UserName(std::uint32_t id) override { return id == 0 ? "root" : ""; }
  std::string GroupName(std::uint32_t id) override { return id == 0 ? "root" : ""; }
};

// Four octal digits, setuid, setgid and sticky included, then the type letter and nine permission
// letters; a special bit shows as lower case s or t over an execute bit and as upper case S or T
// without one, as in 2640 and 1000.
TEST(AttributeText, ModesReadAsOctalAndLetters) {
  const struct {
    std::uint32_t mode;
    const char* text;
  } cases[] = {
      {S_IFREG | 04755, "4755 (-rwsr-xr-x)"}, {S_IFREG | 0755, "0755 (-rwxr-xr-x)"},
      {S_IFDIR | 01777, "1777 (drwxrwxrwt)"}, {S_IFREG | 02640, "2640 (-rw-r-S---)"},
      {S_IFDIR | 01000, "1000 (d--------T)"}, {S_IFLNK | 0777, "0777 (lrwxrwxrwx)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ModeText(c.mode), c.text);
  }
}

TEST(AttributeText, AclsDecodeAsGetfaclsShortFormAndOtherBytesAreRefused) {
  // The leading word is the version (2 is read, 1 is refused) and entries follow; the entries with
  // id 0xFFFFFFFF print with no id (user::, group::, mask::, other::), the others print their id.
  const std::string acl = Le32(2) + AclEntry(0x01, 6, 0xFFFFFFFF) + AclEntry(0x02, 4, 1000) +
                          AclEntry(0x04, 5, 0xFFFFFFFF) + AclEntry(0x08, 7, 50) +
                          AclEntry(0x10, 5, 0xFFFFFFFF) + AclEntry(0x20, 0, 0xFFFFFFFF);
  EXPECT_EQ(AclText(acl), "user::rw-,user:1000:r--,group::r-x,group:50:rwx,mask::r-x,other::---");
  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"empty", ""},
      {"version 1", Le32(1) + AclEntry(0x01, 6, 0)},
      {"cut in an entry", Le32(2) + AclEntry(0x01, 6, 0).substr(0, 5)},
      {"an unknown tag", Le32(2) + AclEntry(0x40, 6, 0)},
      {"permissions past rwx", Le32(2) + AclEntry(0x01, 8, 0)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    // A refused buffer makes AclText yield an empty value rather than partial text.
    EXPECT_FALSE(AclText(c.bytes));
  }
}

TEST(AttributeText, CapabilitiesDecodeAsSetcapWritesThem) {
  // Bit numbers within a 32-bit capability word, as the expected texts read them: bit 13 is
  // cap_net_raw, bit 0 cap_chown.
  const std::uint32_t rawBit = 1u << 13, chownBit = 1u << 0;
  const struct {
    const char* what;
    std::string bytes;
    // std::nullopt is expected wherever the bytes are refused.
    std::optional<std::string> text;
  } cases[] = {
      {"revision 2, effective", Le32(0x02000001) + Le32(rawBit) + Le32(0) + Le32(0) + Le32(0),
       "cap_net_raw=ep"},
      {"revision 2, two permitted, one inheritable",
       Le32(0x02000000) + Le32(rawBit | chownBit) + Le32(chownBit) + Le32(0) + Le32(0),
       "cap_chown=ip cap_net_raw=p"},
      {"revision 2, a capability of the second word",
       Le32(0x02000001) + Le32(0) + Le32(0) + Le32(1u << (39 - 32)) + Le32(0), "cap_bpf=ep"},
      {"revision 3 with a root id",
       Le32(0x03000001) + Le32(rawBit) + Le32(0) + Le32(0) + Le32(0) + Le32(1000),
       "cap_net_raw=ep [rootid=1000]"},
      {"revision 1", Le32(0x01000001) + Le32(rawBit) + Le32(0), "cap_net_raw=ep"},
      {"a size that is no revision's", Le32(0x02000001) + Le32(rawBit), std::nullopt},
      {"an unknown revision", Le32(0x04000001) + Le32(rawBit) + Le32(0) + Le32(0) + Le32(0),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CapabilityText(c.bytes), c.text);
  }
}

// The selinux and trusted attributes are left out even though the platform offers them; the rest
// are kept with their values, in the platform's listing order.
TEST(EntryMetadata, ReadsOnlyTheAttributesARestoreNeeds) {
  AttributePlatform platform;
  platform.attributes = {{"user.comment", "hello"},
                         {"security.selinux", "system_u:object_r:bin_t:s0"},
                         {"trusted.overlay", "x"},
                         {"security.capability", "c"},
                         {"system.posix_acl_access", "a"}};
  FileStatus status;
  status.mode = S_IFREG | 0644;
  EntryMetadata metadata;
  ReadEntryMetadata(platform, kCurrentFolder, "f", true, status, &metadata);
  EXPECT_EQ(metadata.attributesError, 0);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"security.capability", "c"}, {"system.posix_acl_access", "a"}, {"user.comment", "hello"}};
  EXPECT_EQ(metadata.attributes, want);
}

// One failed read makes the whole read fail: the error is recorded and no attributes are kept, not
// even partially.
TEST(EntryMetadata, AnAttributeThatCannotBeReadIsTheEntrysError) {
  AttributePlatform platform;
  platform.attributes = {{"user.comment", "hello"}};
  platform.readError = EACCES;
  EntryMetadata metadata;
  ReadEntryMetadata(platform, kCurrentFolder, "f", true, FileStatus{}, &metadata);
  EXPECT_EQ(metadata.attributesError, EACCES);
  EXPECT_TRUE(metadata.attributes.empty());
}

// Expected rows run mode, owner, capabilities, acl, then xattrs by name; equal fields (group 7,
// user.same) give no row, an absent side reads "none", text values are quoted and other bytes are
// given as base64.
TEST(EntryMetadata, DifferencesNameEachAttributeWithBothValues) {
  AttributePlatform first, second;
  const std::string cap = Le32(0x02000001) + Le32(1u << 13) + Le32(0) + Le32(0) + Le32(0);
  first.attributes = {{"user.note", std::string("\x01\xff", 2)},
                      {"user.same", "v"},
                      {"security.capability", cap},
                      {"system.posix_acl_default", Le32(2) + AclEntry(0x01, 7, 0)}};
  second.attributes = {{"user.same", "v"}, {"user.new", "text"}};
  FileStatus a, b;
  a.mode = S_IFREG | 04755;
  b.mode = S_IFREG | 0755;
  a.owner = 0;
  b.owner = 1000;
  a.group = b.group = 7;
  EntryMetadata ma, mb;
  ReadEntryMetadata(first, kCurrentFolder, "f", true, a, &ma);
  ReadEntryMetadata(second, kCurrentFolder, "f", true, b, &mb);
  // A default-constructed last argument compares owners and attributes; the final check shows that
  // {false, false} turns both off.
  const std::vector<AttributeDifference> differs = MetadataDifferences(first, ma, mb, {});
  const std::vector<std::vector<std::string>> want = {
      {"mode", "", "4755 (-rwsr-xr-x)", "0755 (-rwxr-xr-x)"},
      {"owner", "", "0 (root)", "1000"},
      {"capabilities", "", "cap_net_raw=ep", "none"},
      {"acl", "default", "user::rwx", "none"},
      {"xattr", "user.new", "none", "\"text\""},
      {"xattr", "user.note", "base64:Af8=", "none"},
  };
  // A hard assertion, so the indexing below never runs past the end of differs.
  ASSERT_EQ(differs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::vector<std::string>(
                  {differs[i].attribute, differs[i].name, differs[i].first, differs[i].second}),
              want[i]);
  }
  // Where neither side's file system keeps owners or attributes, nothing is compared.
  EXPECT_TRUE(MetadataDifferences(first, ma, mb, {false, false}).empty());
}

}  // namespace
}  // namespace kelvara
