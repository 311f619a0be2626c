// What a run has done so far, as the progress display and the report's last line give it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // With --metadata: metadata findings are counted in the JSON summary, and the mounts
  // whose entries' metadata was not compared (filled once the run has ended): PATH1 (0) or
  // PATH2, the file system's type, and what of it.
  bool metadata = false;
  struct NotCompared {
    int path;
    std::string type;
    std::vector<std::string> attributes;
  };
  std::vector<NotCompared> metadataNotCompared;
};

}  // namespace kelvara
