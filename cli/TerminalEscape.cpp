// Escaping names for a terminal.
#include "TerminalEscape.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>

#include "report/JsonText.h"

namespace kelvara::cli {
namespace {

// Writes one byte as a backslash, x and two lowercase hex digits, high nibble first: 0x1B gives
// "\x1b".
void AppendHex(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

std::string EscapeForTerminal(std::string_view name, bool utf8) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // Without utf8 the length is 0, so every byte from 0x80 up is escaped singly; with it, a
      // length of 0 escapes only this lead byte and scanning resumes at the next, so an invalid
      // sequence comes out one escape per byte.
      const std::size_t length = utf8 ? Utf8Length(name.substr(i)) : 0;
      // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
      const bool control =
          length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
      if (length == 0 || control) {
        AppendHex(out, c);
        ++i;
      } else {
        out.append(name, i, length);
        i += length;
      }
      continue;
    }
    // Advanced before the switch, since each ASCII byte takes exactly one position whatever it is
    // written as.
    ++i;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          AppendHex(out, c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ShownOnStderr(std::string_view path) {
  return isatty(STDERR_FILENO) == 1 ? EscapeForTerminal(path, LocaleIsUtf8()) : std::string(path);
}

bool LocaleIsUtf8() {
  // A separate locale object built from the environment leaves the process's own locale alone;
  // failing to build one counts as not UTF-8.
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
  freelocale(user);
  return utf8;
}

}  // namespace kelvara::cli
