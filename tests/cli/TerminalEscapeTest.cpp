// Names as a terminal shows them: what is escaped, what stays, and that the escaped form
// says which bytes the name holds.
#include "TerminalEscape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::cli {
namespace {

// One name with its expected text in each locale.
struct Case {
  const char* what;
  std::string name;
  std::string utf8;   // shown in a UTF-8 locale
  std::string other;  // shown in any other (the C locale)
};

// In both locales, C0 controls, DEL, C1 bytes (alone or UTF-8 encoded) and bytes outside valid
// UTF-8 become \xHH. Tab, LF and CR become \t, \n and \r. A backslash is doubled, so a name
// holding "\x1b" as text never looks like an escape. Only the UTF-8 locale passes valid non-ASCII
// characters raw. The C locale escapes each of their bytes.
TEST(EscapeForTerminal, ShowsControlsAndUndecodableBytesAsEscapes) {
  const std::vector<Case> cases = {
      {"plain", "dir/file.txt", "dir/file.txt", "dir/file.txt"},
      {"empty", "", "", ""},
      {"title and colour sequences", "evil\x1b]0;TITLE\a\x1b[31mred",
       "evil\\x1b]0;TITLE\\x07\\x1b[31mred", "evil\\x1b]0;TITLE\\x07\\x1b[31mred"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
      {"other C0 and DEL", std::string("\x01\x08\x0b\x0c\x1f\x7f", 6),
       "\\x01\\x08\\x0b\\x0c\\x1f\\x7f", "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
      {"backslash", "a\\x1b\\", "a\\\\x1b\\\\", "a\\\\x1b\\\\"},
      {"a lone C1 byte (CSI)",
       "a\x9b"
       "31m",
       "a\\x9b31m", "a\\x9b31m"},
      {"C1 written as UTF-8",
       "a\xc2\x9b"
       "b\xc2\x85",
       "a\\xc2\\x9bb\\xc2\\x85", "a\\xc2\\x9bb\\xc2\\x85"},
      {"plain non-ASCII", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\\xc3\\xa9 \\xe6\\x97\\xa5 \\xf0\\x9f\\x98\\x80 \\xc2\\xa0"},
      {"invalid UTF-8: Latin-1 byte, stray continuation", "na me\xff.txt\x80",
       "na me\\xff.txt\\x80", "na me\\xff.txt\\x80"},
      {"invalid UTF-8: overlong slash, surrogate, beyond U+10FFFF",
       "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80",
       "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
      {"invalid UTF-8: cut short, then a valid character",
       "\xe6\x97"
       "a\xe6\x97",
       "\\xe6\\x97a\\xe6\\x97", "\\xe6\\x97a\\xe6\\x97"},
      {"NUL inside a string (never in a name, but no byte is passed raw)", std::string("a\0b", 3),
       "a\\x00b", "a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeForTerminal(c.name, true), c.utf8);
    EXPECT_EQ(EscapeForTerminal(c.name, false), c.other);
  }
}

// Reads an escaped form back as bash's $'...' does for the escapes that it uses.
std::string ReadBack(const std::string& shown) {
  std::string name;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      name += shown[i];
      continue;
    }
    // After a backslash, "x" takes the next two hex digits as one byte, and t, n and r map back.
    // Any other character, here only a doubled backslash, stands for itself.
    char kind = shown[++i];
    if (kind == 'x') {
      name += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind;
    }
  }
  return name;
}

TEST(EscapeForTerminal, EveryByteReadsBackAndNoControlIsLeft) {
  std::string every;
  // Every byte but NUL, which has its own case. The tail adds the literal text \x41, which must
  // read back as text and not as the byte 0x41, plus a valid é and a UTF-8 C1.
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "C");
    const std::string shown = EscapeForTerminal(every + "\\x41\xc3\xa9\xc2\x9b", utf8);
    EXPECT_EQ(ReadBack(shown), every + "\\x41\xc3\xa9\xc2\x9b");
    // No byte below 0x20 and no DEL may stay raw. Bytes from 0x80 up stay raw only inside valid
    // UTF-8 in a UTF-8 locale.
    for (char c : shown) {
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "raw byte " << int{byte};
    }
  }
}

}  // namespace
}  // namespace kelvara::cli
