// Names as a terminal shows them safely: a name may hold any byte but "/" and NUL, and
// written raw a control sequence in it would act on the terminal (change its title, its
// colours, worse on some emulators). The escaped form is unambiguous and reads back with
// bash's $'...' or printf '%b'.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::cli {

// `name` with every byte that a terminal would act on, or could not show as a character,
// written as an escape: a backslash as "\\", tab, line feed and carriage return as "\t",
// "\n" and "\r", every other C0 control, DEL and C1 control as "\xHH" (lowercase hex, one
// escape per byte). With `utf8`, valid UTF-8 characters other than the C1 controls stay as
// they are and each byte of an invalid sequence is escaped; without it every byte from
// 0x80 up is escaped, since the character set cannot say what the terminal makes of it.
std::string EscapeForTerminal(std::string_view name, bool utf8);

// `path` as a message on standard error shows it: escaped when standard error is a terminal
// (in the user's locale), as it is elsewhere.
std::string ShownOnStderr(std::string_view path);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set. A
// locale that is not installed counts as the C locale, as it does for the C library. Leaves
// the process's own locale alone.
bool LocaleIsUtf8();

}  // namespace kelvara::cli
