// JSON strings, base64 and flat objects.
#include "report/JsonText.h"

#include <charconv>
#include <cstdio>

namespace kelvara {
namespace {

// The 64 digits of standard base64 in value order; Base64 indexes it with a 6-bit group, and
// DigitValue is its inverse.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one base64 digit back to its value, 0 to 63, as kDigits orders them; any other character,
// '=' included, gives -1, which FromBase64 takes as malformed input.
int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Writes a code point as UTF-8 in 1 to 4 bytes chosen by its range; 0xE9, for example, takes the
// two-byte branch and gives C3 A9. Callers pass no lone surrogate and nothing past 0x10FFFF, which
// String has already refused.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// A reader over one line of JSON.
class Cursor {
 public:
  // Holds a view of the line, so the line must outlive the cursor; at_ only ever moves forward.
  explicit Cursor(std::string_view text) : text_(text) {}

  // Only spaces and tabs count as space, so a line still ending in CR or LF fails AtEnd and
  // ReadFlatJsonObject refuses it.
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Compares the next word.size() bytes exactly; substr stops at the end of the text, so a word
  // cut short fails. The word need not end there: "truex" takes "true" and leaves "x" for the next
  // step to refuse.
  bool TakeWord(std::string_view word) {
    SkipSpace();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  char Peek() {
    SkipSpace();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  bool AtEnd() {
    SkipSpace();
    return at_ == text_.size();
  }

  // Skips space, then needs the opening quote. Unescaped bytes are copied as they are, and on the
  // closing quote the whole result must be valid UTF-8; a raw control byte, an unknown escape or a
  // missing closing quote gives false.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    out->clear();
    while (at_ < text_.size()) {
      // The plain bytes up to the next quote, escape or control at once.
      std::size_t plain = at_;
      while (plain < text_.size() && text_[plain] != '"' && text_[plain] != '\\' &&
             static_cast<unsigned char>(text_[plain]) >= 0x20)
        ++plain;
      out->append(text_.substr(at_, plain - at_));
      at_ = plain;
      if (at_ == text_.size()) break;
      const char c = text_[at_++];
      if (c == '"') return IsUtf8(*out);
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ == text_.size()) return false;
      switch (const char e = text_[at_++]) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xd800 && code <= 0xdbff) {
            std::uint32_t low = 0;
            if (!TakeWord("\\u") || !Hex4(&low) || low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          } else if (code >= 0xdc00 && code <= 0xdfff) {
            return false;
          }
          AppendUtf8(*out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Number(std::int64_t* out) {
    SkipSpace();
    const char* begin = text_.data() + at_;
    const char* end = text_.data() + text_.size();
    // JSON's form: an optional minus, then 0 or a digit 1-9 and more digits; no plus and
    // no leading zeros, which from_chars would take.
    const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
    if (digits == end || *digits < '0' || *digits > '9') return false;
    if (*digits == '0' && digits + 1 != end && digits[1] >= '0' && digits[1] <= '9') return false;
    // from_chars reports result_out_of_range for a value beyond int64, such as
    // 9223372036854775808, so such a number is refused, not cut.
    auto [next, error] = std::from_chars(begin, end, *out);
    if (error != std::errc() || next == begin) return false;
    // No fractions or exponents: the format has none.
    if (next != end && (*next == '.' || *next == 'e' || *next == 'E')) return false;
    at_ += static_cast<std::size_t>(next - begin);
    return true;
  }

 private:
  // Reads exactly four hex digits of either case and moves past them; a bad digit makes the caller
  // give up on the whole string.
  bool Hex4(std::uint32_t* out) {
    if (text_.size() - at_ < 4) return false;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    *out = value;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The first character after space picks the kind; anything but a quote, t, f, n or [ is tried as a
// number, so a stray character fails there. Arrays hold strings only, and "[]" gives an empty
// list.
bool ReadValue(Cursor& cursor, JsonValue* value) {
  switch (cursor.Peek()) {
    case '"':
      value->type = JsonValue::Type::String;
      return cursor.String(&value->text);
    case 't':
    case 'f':
      value->type = JsonValue::Type::Bool;
      // Peek has just returned this character; TakeWord then demands the whole word.
      value->flag = cursor.Peek() == 't';
      return cursor.TakeWord(value->flag ? "true" : "false");
    case 'n':
      value->type = JsonValue::Type::Null;
      return cursor.TakeWord("null");
    case '[':
      cursor.Take('[');
      value->type = JsonValue::Type::Strings;
      if (cursor.Take(']')) return true;
      do {
        if (!cursor.String(&value->strings.emplace_back())) return false;
      } while (cursor.Take(','));
      return cursor.Take(']');
    default:
      value->type = JsonValue::Type::Number;
      return cursor.Number(&value->number);
  }
}

}  // namespace

// Looks at the first character only. The lead byte sets the length and the range allowed for the
// second byte, which shuts out overlong, surrogate and too-large forms; later bytes need only lie
// in 0x80-0xBF. E0 80 80 is refused, since after E0 the second byte must be at least 0xA0.
std::size_t Utf8Length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because every two-byte form they start is overlong; a lead of
  // 0x80-0xBF is a stray continuation byte and falls to the last branch.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // no overlong form
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

// Steps one character at a time; an empty text is valid.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Takes three bytes at a time into a 24-bit group, a short last group padded with zero bytes, and
// writes count + 1 digits, then '=' for the rest: "Ma" gives group 0x4D6100, digits T, W, E and
// one '=', so "TWE=".
std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= count ? kDigits[(group >> (18 - 6 * k)) & 0x3f] : '=';
  }
  return out;
}

// Only the last group of four may end in one or two '='; an '=' anywhere else fails in DigitValue.
// Padded places count as zero and each '=' drops one output byte, so "TWE=" gives back two bytes.
// An empty text gives an empty string.
std::optional<std::string> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    unsigned group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = k >= 4 - padding ? 0 : DigitValue(text[i + k]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<unsigned>(value);
    }
    for (std::size_t k = 0; k < 3 - padding; ++k)
      out += static_cast<char>(group >> (16 - 8 * k) & 0xff);
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          // Six characters and the terminating NUL fit in eight.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The key is copied unescaped; when the bytes are not UTF-8 it gains "_base64", so a key "path"
// with the single byte FF gives "path_base64":"/w==".
void AppendJsonBytes(std::string& out, std::string_view key, std::string_view bytes) {
  if (!out.empty() && out.back() != '{') out += ',';
  out += '"';
  out += key;
  if (IsUtf8(bytes)) {
    out += "\":";
    AppendJsonString(out, bytes);
  } else {
    out += "_base64\":";
    AppendJsonString(out, Base64(bytes));
  }
}

// Reads '{', then key, colon and value joined by commas, then '}', with nothing but spaces and
// tabs after it. "{}" gives an empty map; a trailing comma fails, as String then finds no quote.
std::optional<JsonMembers> ReadFlatJsonObject(std::string_view line) {
  Cursor cursor(line);
  JsonMembers members;
  if (!cursor.Take('{')) return std::nullopt;
  if (!cursor.Take('}')) {
    do {
      std::string key;
      JsonValue value;
      if (!cursor.String(&key) || !cursor.Take(':') || !ReadValue(cursor, &value))
        return std::nullopt;
      // emplace leaves an existing key alone and reports false, which turns a repeated key into a
      // refusal of the whole line.
      if (!members.emplace(std::move(key), std::move(value)).second) return std::nullopt;
    } while (cursor.Take(','));
    if (!cursor.Take('}')) return std::nullopt;
  }
  if (!cursor.AtEnd()) return std::nullopt;
  return members;
}

// A member present with another type gives null, the same as an absent one. The map's std::less<>
// lets find take the string_view without building a string.
const JsonValue* JsonMember(const JsonMembers& members, std::string_view key,
                            JsonValue::Type type) {
  const auto found = members.find(key);
  return found != members.end() && found->second.type == type ? &found->second : nullptr;
}

std::optional<std::int64_t> JsonNumber(const JsonMembers& members, std::string_view key) {
  if (const JsonValue* value = JsonMember(members, key, JsonValue::Type::Number))
    return value->number;
  return std::nullopt;
}

}  // namespace kelvara
