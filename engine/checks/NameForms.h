// The forms of an entry's name that a copy may change without changing the entry: its
// Unicode normalisation (a Mac writes names decomposed, NFD, where Linux keeps what it is
// given, mostly composed, NFC) and its letter case (FAT, exFAT, SMB shares and casefold
// folders keep one name per spelling in any case). Names are bytes; one that is not valid
// UTF-8 has no other form and is compared as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// Whether every byte of `name` is below 0x80: such a name is its own NFC form.
bool IsPlainAscii(std::string_view name);

// `name` in Normalization Form C; none when it is not valid UTF-8.
std::optional<std::string> ComposedForm(std::string_view name);

// `name` with every character replaced by its simple case folding (Unicode's one-to-one
// folding: "A" and "a" fold alike, "ẞ" (U+1E9E) and "ß" too, but "ß" does not become
// "ss"); none when it is not valid UTF-8. With `composed`, the name is brought to NFC first
// and the folded name is NFC again, so that two names that differ in form and case fold
// alike.
std::optional<std::string> FoldedForm(std::string_view name, bool composed);

}  // namespace kelvara
