// JSON text as the program's files and reports write and read it: strings escaped for JSON,
// names that are not UTF-8 carried in base64, and the reading of one flat object per line.
// Paths are bytes: one that is valid UTF-8 goes in a JSON string, any other in base64, so
// that no name is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), as a JSON parser requires.
bool IsUtf8(std::string_view text);
// The length of the well-formed UTF-8 character that starts `text`, or 0 when it is not one
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Length(std::string_view text);

// `bytes` in standard base64 (RFC 4648) with padding.
std::string Base64(std::string_view bytes);
// The bytes of standard base64 with padding; nothing when `text` is not that.
std::optional<std::string> FromBase64(std::string_view text);

// Appends `text`, valid UTF-8, as a JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `"key":"bytes"` when `bytes` is UTF-8, else `"key_base64":"..."`, with a comma
// before it unless `out` ends in "{".
void AppendJsonBytes(std::string& out, std::string_view key, std::string_view bytes);

// One value of a flat JSON object: a string (its bytes), a whole number, true or false, or
// an array of strings.
struct JsonValue {
  enum class Type { String, Number, Bool, Strings, Null } type = Type::Null;
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  std::vector<std::string> strings;
};

// Reads one JSON object whose values are strings, whole numbers, booleans, null or arrays
// of strings (no nested objects, no fractions) into its members by key. Nothing when the
// line is not that, or names a key twice.
using JsonMembers = std::map<std::string, JsonValue, std::less<>>;
std::optional<JsonMembers> ReadFlatJsonObject(std::string_view line);

// The member `key` when it holds a value of `type`, else null.
const JsonValue* JsonMember(const JsonMembers& members, std::string_view key, JsonValue::Type type);
// The whole number `key`, if the member is one.
std::optional<std::int64_t> JsonNumber(const JsonMembers& members, std::string_view key);

}  // namespace kelvara
