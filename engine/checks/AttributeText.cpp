// The attributes of an entry as the report shows them.
#include "checks/AttributeText.h"

#include <sys/stat.h>

#include <array>
#include <map>

#include "report/JsonText.h"

namespace kelvara {
namespace {

// Reads four bytes at `at` as a little-endian number, the order the kernel stores ACL and
// capability values in. Callers check the bytes exist. Example: bytes 02 00 00 00 give 2.
std::uint32_t Little32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The two-byte form, used for an ACL entry's tag and permissions.
std::uint32_t Little16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Regular files and any type not named here share '-'.
char TypeLetter(std::uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return 'd';
    case S_IFLNK:
      return 'l';
    case S_IFIFO:
      return 'p';
    case S_IFSOCK:
      return 's';
    case S_IFCHR:
      return 'c';
    case S_IFBLK:
      return 'b';
    default:
      return '-';
  }
}

// The kernel's names of the capabilities, by number (linux/capability.h).
constexpr std::array<std::string_view, 41> kCapabilities = {"chown",
                                                            "dac_override",
                                                            "dac_read_search",
                                                            "fowner",
                                                            "fsetid",
                                                            "kill",
                                                            "setgid",
                                                            "setuid",
                                                            "setpcap",
                                                            "linux_immutable",
                                                            "net_bind_service",
                                                            "net_broadcast",
                                                            "net_admin",
                                                            "net_raw",
                                                            "ipc_lock",
                                                            "ipc_owner",
                                                            "sys_module",
                                                            "sys_rawio",
                                                            "sys_chroot",
                                                            "sys_ptrace",
                                                            "sys_pacct",
                                                            "sys_admin",
                                                            "sys_boot",
                                                            "sys_nice",
                                                            "sys_resource",
                                                            "sys_time",
                                                            "sys_tty_config",
                                                            "mknod",
                                                            "lease",
                                                            "audit_write",
                                                            "audit_control",
                                                            "setfcap",
                                                            "mac_override",
                                                            "mac_admin",
                                                            "syslog",
                                                            "wake_alarm",
                                                            "block_suspend",
                                                            "audit_read",
                                                            "perfmon",
                                                            "bpf",
                                                            "checkpoint_restore"};

}  // namespace

std::string ModeText(std::uint32_t mode) {
  std::string text(4, '0');
  const std::uint32_t bits = mode & 07777;
  for (int digit = 0; digit < 4; ++digit)
    text[3 - digit] = static_cast<char>('0' + ((bits >> (3 * digit)) & 7));
  std::string letters = "----------";
  letters[0] = TypeLetter(mode);
  constexpr char kRwx[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (bits & (0400u >> i)) letters[1 + i] = kRwx[i % 3];
  const auto special = [&letters](int at, bool set, char lower) {
    // A special bit over a set execute bit shows in lower case, over a clear one in upper case. So
    // 04755 gives "-rwsr-xr-x" and 01644 ends in 'T'.
    if (set) letters[at] = letters[at] == 'x' ? lower : static_cast<char>(lower - 'a' + 'A');
  };
  special(3, bits & S_ISUID, 's');
  special(6, bits & S_ISGID, 's');
  special(9, bits & S_ISVTX, 't');
  return text + " (" + letters + ")";
}

std::string IdText(std::uint32_t id, const std::string& name) {
  return name.empty() ? std::to_string(id) : std::to_string(id) + " (" + name + ")";
}

std::optional<std::string> AclText(std::string_view value) {
  constexpr std::uint32_t kVersion = 2;
  // The value is a four-byte version, then eight-byte entries of tag, permissions and id. A wrong
  // length, another version, permissions above 7 or an unknown tag rejects the whole value rather
  // than showing part of it. A header with no entries gives empty text, not nullopt.
  if (value.size() < 4 || (value.size() - 4) % 8 != 0 || Little32(value, 0) != kVersion)
    return std::nullopt;
  std::string text;
  for (std::size_t at = 4; at < value.size(); at += 8) {
    const std::uint32_t tag = Little16(value, at), perm = Little16(value, at + 2);
    const std::uint32_t id = Little32(value, at + 4);
    if (perm > 7) return std::nullopt;
    std::string entry;
    // Only the named user and group entries show their id. The other four tags carry none in the
    // text. Example: tag 0x02, perm 4, id 1000 gives "user:1000:r--".
    switch (tag) {
      case 0x01:
        entry = "user::";
        break;
      case 0x02:
        entry = "user:" + std::to_string(id) + ":";
        break;
      case 0x04:
        entry = "group::";
        break;
      case 0x08:
        entry = "group:" + std::to_string(id) + ":";
        break;
      case 0x10:
        entry = "mask::";
        break;
      case 0x20:
        entry = "other::";
        break;
      default:
        return std::nullopt;
    }
    entry += perm & 4 ? 'r' : '-';
    entry += perm & 2 ? 'w' : '-';
    entry += perm & 1 ? 'x' : '-';
    text += (text.empty() ? "" : ",") + entry;
  }
  return text;
}

std::optional<std::string> CapabilityText(std::string_view value) {
  if (value.size() < 4) return std::nullopt;
  const std::uint32_t magic = Little32(value, 0);
  const std::uint32_t revision = magic & 0xFF000000u;
  const bool effective = magic & 1;
  std::size_t words;
  bool rootId = false;
  // The first word holds the revision in its top byte and the effective flag in its lowest bit.
  // After it comes a permitted and inheritable word pair for each 32 capabilities. Each revision
  // must have its exact size, and revision 3 adds a root id at offset 20.
  if (revision == 0x01000000u && value.size() == 12)
    words = 1;
  else if (revision == 0x02000000u && value.size() == 20)
    words = 2;
  else if (revision == 0x03000000u && value.size() == 24)
    words = 2, rootId = true;
  else
    return std::nullopt;
  // By the flags a capability has ("eip" order as setcap writes "=eip"), its names.
  std::map<std::string, std::string> groups;
  for (std::size_t cap = 0; cap < 32 * words; ++cap) {
    // cap / 32 picks the word pair and cap % 32 the bit. Example: cap 33 reads bit 1 of the words
    // at offsets 12 and 16.
    const std::size_t at = 4 + 8 * (cap / 32);
    const std::uint32_t bit = 1u << (cap % 32);
    const bool permitted = Little32(value, at) & bit, inheritable = Little32(value, at + 4) & bit;
    if (!permitted && !inheritable) continue;
    std::string flags;
    // Effective applies only to permitted capabilities, so an inheritable-only one never gets 'e'.
    if (effective && permitted) flags += 'e';
    if (inheritable) flags += 'i';
    if (permitted) flags += 'p';
    // A number past the table shows as "cap_" followed by the number, so a newer capability still
    // appears.
    std::string name = cap < kCapabilities.size() ? "cap_" + std::string(kCapabilities[cap])
                                                  : "cap_" + std::to_string(cap);
    // std::map orders the groups by their flag string, so one value always gives one text.
    // Example: chown and net_admin, both permitted with effective set, give
    // "cap_chown,cap_net_admin=ep".
    std::string& names = groups[flags];
    names += (names.empty() ? "" : ",") + name;
  }
  std::string text;
  for (const auto& [flags, names] : groups) text += (text.empty() ? "" : " ") + names + "=" + flags;
  // A value with no capability set still shows, as "=", rather than as empty text.
  if (text.empty()) text = "=";
  // A root id of zero is left out.
  if (rootId && Little32(value, 20) != 0)
    text += " [rootid=" + std::to_string(Little32(value, 20)) + "]";
  return text;
}

std::string AttributeValueText(std::string_view value) {
  // Text is quoted only when it is valid UTF-8 with no control byte, DEL, quote or backslash, so
  // the quoted form never needs escaping. A single such byte sends the whole value out as base64.
  bool text = IsUtf8(value);
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == 0x7f) text = false;
  std::string shown = text ? "\"" : "base64:";
  if (!text) return shown.append(Base64(value));
  return shown.append(value).append(1, '"');
}

}  // namespace kelvara
