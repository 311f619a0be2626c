// The status check of one pair of files: their sizes, and their modified times when data
// is not compared.
#pragma once

#include <string>

#include "checks/FileSide.h"
#include "system/Platform.h"

namespace kelvara {

class WindowPort;
struct VerifyState;

// Compares the sizes of the two files and, with Check Data off, their modified times (by
// state.modifiedTimes); appends at most one finding, naming the second file (or the file
// whose status failed). Adds the size of an equal-sized pair to bytesTotal. Worker thread.
void CompareFileStatus(VerifyState& state, WindowPort& port, const std::string& first,
                       const std::string& second);

// The status check in two steps, so that the reading can run ahead on another thread:
// the statuses of a pair, the first and (only when that worked) the second...
struct StatusReading {
  bool firstRead = false;
  bool secondRead = false;
  FileStatus first;
  FileStatus second;
};
StatusReading ReadFileStatuses(Platform& platform, const FileRef& first, const FileRef& second);
// ...and the finding and the count that CompareFileStatus makes of them; whether it
// reported a finding. Worker thread.
bool ReportFileStatus(VerifyState& state, WindowPort& port, const std::string& firstPath,
                      const std::string& secondPath, const StatusReading& reading);

// Whether both statuses can be read and give the same size and modified time (by
// state.modifiedTimes): contents that differ under an unchanged status point to damage
// rather than an edit. Worker thread, for a data finding.
bool SameFileStatus(VerifyState& state, const FileRef& first, const FileRef& second);

}  // namespace kelvara
