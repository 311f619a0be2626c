// What a run has done so far, as the progress display and the report's last line give it.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvara {

struct RunCounts {
  std::uint64_t files = 0;    // file pairs compared
  std::uint64_t folders = 0;  // folder pairs compared
  // Folders of PATH1 and of PATH2 that hold entries that were not compared, as the folder
  // against each is not walked.
  std::uint64_t foldersNotCompared[2] = {};
  std::uint64_t differences = 0;
  std::uint64_t errors = 0;
  double bytesCompared = 0.0;
  // The bytes to compare; none when not known (a file that grew past its size).
  std::optional<double> bytesTotal = 0.0;
};

}  // namespace kelvara
