// Writing to the terminal's descriptors: whole texts, and the sequence that erases the
// progress line.
#pragma once

#include <string_view>

namespace kelvara::cli {

// Back to the start of the line and erase to its end.
inline constexpr std::string_view kEraseLine = "\r\033[K";

// Writes all of `text` to `fd`, going on after interruptions and short writes. Returns false
// with errno set when a write fails. Only write(2): safe in a signal handler.
bool WriteAll(int fd, std::string_view text);

}  // namespace kelvara::cli
