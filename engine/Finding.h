// A finding as a front end may want it besides the log's text: what kind, of a file or a
// folder, and the path that the message names.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvara {

enum class FindingKind {
  Missing,  // in the first tree, not in the second
  Extra,    // in the second tree, not in the first
  Size,     // a common file of another size
  Time,     // a common file of another modified time
  Data,     // a common file, or a pair of single files, with other contents
  Error,    // a status that cannot be read or a folder that cannot be listed
};

inline constexpr std::int64_t kNotCompared = -1;
inline constexpr std::int64_t kNotPlaced = -2;

struct Finding {
  FindingKind kind;
  bool folder;            // of a folder; otherwise of a file
  std::string_view path;  // as the message prints it: in the second tree for a difference
  // Data findings: the 0-based position of the first byte that differs, kNotCompared when
  // the contents were not compared (a side could not be opened or read), or kNotPlaced when
  // they were compared with a recorded checksum, which says that they differ but not where.
  std::int64_t firstDifference = -1;
  // Data findings: both files have the same size and modified time.
  bool sameStatus = false;
  // The copy changed during the run: found by the data pass gone, of another kind or of
  // another size than the structure pass found it, or ending elsewhere than its size said.
  bool changedDuringRun = false;
};

// The message that heads a finding's path in the log, ending in CR LF and two blanks.
std::string_view FindingMessage(FindingKind kind, bool folder);

}  // namespace kelvara
