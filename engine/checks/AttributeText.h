// How the attributes of an entry that a restore needs read in the report: a mode as its
// octal number and ls's letters, an owner as its number and name, a POSIX ACL and a file's
// capabilities decoded from the bytes the kernel keeps them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// "4755 (-rwsr-xr-x)": the mode's 07777 bits in four octal digits, and ls's letters, the
// first for the entry's type (`type`, S_IFMT bits).
std::string ModeText(std::uint32_t mode);

// "1000 (me)", or "1000" where the id has no name.
std::string IdText(std::uint32_t id, const std::string& name);

// The ACL in `value` (system.posix_acl_access or system.posix_acl_default, version 2, as
// the kernel stores it) as getfacl's short form: "user::rw-,user:1000:r--,group::r--,
// mask::r--,other::r--"; nullopt for bytes that are no such ACL.
std::optional<std::string> AclText(std::string_view value);

// The capabilities in `value` (security.capability, revision 1 to 3) as setcap writes
// them: "cap_net_raw=ep", "cap_chown,cap_net_admin+ep" groups by flags; with a namespace's
// root id where revision 3 gives one ("cap_net_raw=ep [rootid=1000]"); nullopt for bytes that
// are no such value.
std::optional<std::string> CapabilityText(std::string_view value);

// An attribute's value as the report shows it: quoted text where it is printable UTF-8
// without quotes or backslashes inside, else "base64:" and its bytes in base64.
std::string AttributeValueText(std::string_view value);

}  // namespace kelvara
