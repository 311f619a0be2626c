// Unicode forms of names, through utf8proc.
#include "checks/NameForms.h"

#include <utf8proc.h>

#include <cstdlib>

namespace kelvara {
namespace {

const utf8proc_uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

// The full case folding of `c` (one or more code points) into `out`; its length.
utf8proc_ssize_t FullFolding(utf8proc_int32_t c, utf8proc_int32_t* out, utf8proc_ssize_t room) {
  int boundary = 0;
  return utf8proc_decompose_char(c, out, room, UTF8PROC_CASEFOLD, &boundary);
}

// The simple case folding of `c`. utf8proc gives the full folding; where that is one code
// point it is the simple one too. Where it is longer ("ß" to "ss"), the simple folding, if
// there is one, is the lower case letter that folds the same way ("ẞ" to "ß"); otherwise
// the character stays as it is ("ß", and "İ", whose simple folding Unicode leaves to
// Turkic rules).
utf8proc_int32_t SimpleFolding(utf8proc_int32_t c) {
  utf8proc_int32_t full[8];
  const utf8proc_ssize_t length = FullFolding(c, full, 8);
  if (length == 1) return full[0];
  if (length <= 0 || length > 8) return c;
  const utf8proc_int32_t lower = utf8proc_tolower(c);
  if (lower == c) return c;
  utf8proc_int32_t lowerFull[8];
  const utf8proc_ssize_t lowerLength = FullFolding(lower, lowerFull, 8);
  if (lowerLength != length) return c;
  for (utf8proc_ssize_t i = 0; i < length; ++i)
    if (lowerFull[i] != full[i]) return c;
  return lower;
}

}  // namespace

bool IsPlainAscii(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::optional<std::string> ComposedForm(std::string_view name) {
  if (IsPlainAscii(name)) return std::string(name);
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(Bytes(name), static_cast<utf8proc_ssize_t>(name.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return std::nullopt;  // not UTF-8, or no memory: the name as bytes
  std::string form(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
  std::free(composed);
  return form;
}

std::optional<std::string> FoldedForm(std::string_view name, bool composed) {
  if (IsPlainAscii(name)) {
    std::string folded(name);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  std::optional<std::string> source;
  if (composed) {
    source = ComposedForm(name);
    if (!source) return std::nullopt;
    name = *source;
  }
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(
        Bytes(name.substr(at)), static_cast<utf8proc_ssize_t>(name.size() - at), &c);
    if (used <= 0 || c < 0) return std::nullopt;
    at += static_cast<std::size_t>(used);
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t size = utf8proc_encode_char(SimpleFolding(c), encoded);
    folded.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
  }
  if (!composed) return folded;
  return ComposedForm(folded);
}

}  // namespace kelvara
