// The texts the engine must write, spelt out once for the tests: the lines of a run (with
// the fixed clock's time) and the findings built from a path.
#pragma once

#include <string>
#include <string_view>

#include "TestSupport.h"

namespace kelvara::test {

// kTime is the fixed clock's stamp from TestSupport; every run line puts two spaces after it and
// ends in CRLF.
inline const std::string kStartLine = std::string(kTime) + "  Verify started.\r\n";
inline const std::string kCompleted = std::string(kTime) + "  Verify completed!\r\n";
inline const std::string kStopLine = std::string(kTime) + "  Verify terminated by user!\r\n";
inline const std::string kOverflowLine =
    std::string(kTime) + "  VERIFY TERMINATED - EXCESS ERRORS!\r\n";
inline const std::string kCheckingData = "Checking file data...\r\n";
inline const std::string kCheckingSizes = "Checking Folders and File Sizes...\r\n";
// The "Modified times" heading is the one a run without the data check writes, as Report in
// EntryKindsTest builds it.
inline const std::string kCheckingTimes = "Checking Folders and File Sizes/Modified times...\r\n";
// Written only when a run reports no findings; the trailing "!." is part of the exact text.
inline const std::string kSummaryData =
    "All files and folders in the first path exist in the second\r\n"
    "path and have the same SIZE and DATA!.\r\n";
inline const std::string kSummaryTimes =
    "All files and folders in the first path exist in the second\r\n"
    "path and have the same SIZE and MODIFIED TIME!.\r\n";

// Each message ends in "\r\n  ", so the path sits indented on its own line; MissingFile("/b/e")
// gives "The following file is MISSING in path 2:\r\n  /b/e\r\n".
inline std::string Finding(std::string_view message, const std::string& path) {
  return std::string(message) + path + "\r\n";
}
inline std::string MissingFile(const std::string& path) {
  return Finding("The following file is MISSING in path 2:\r\n  ", path);
}
inline std::string ExtraFile(const std::string& path) {
  return Finding("The following file is EXTRA in path 2:\r\n  ", path);
}
inline std::string MissingFolder(const std::string& path) {
  return Finding("The following folder is MISSING in path 2:\r\n  ", path);
}
inline std::string ExtraFolder(const std::string& path) {
  return Finding("The following folder is EXTRA in path 2:\r\n  ", path);
}
inline std::string SizeDiffers(const std::string& path) {
  return Finding("The following file does not have the same SIZE:\r\n  ", path);
}
inline std::string TimeDiffers(const std::string& path) {
  return Finding("The following file does not have the same MODIFIED TIME:\r\n  ", path);
}
inline std::string DataDiffers(const std::string& path) {
  return Finding("The following file does not have the same DATA:\r\n  ", path);
}
inline std::string ListingError(const std::string& path) {
  return Finding("Error listing following folder:\r\n  ", path);
}
// The folder `path` of path number `side` (1 or 2) holds entries that were not compared.
inline std::string NotCompared(int side, const std::string& path) {
  // Any side other than 1 selects the path 2 wording.
  return Finding(side == 1
                     ? "The following folder of path 1 holds entries that were not compared:\r\n  "
                     : "The following folder of path 2 holds entries that were not compared:\r\n  ",
                 path);
}
inline std::string StatusError(const std::string& path) {
  return Finding("Error getting status of following file:\r\n  ", path);
}
inline std::string ReadError(const std::string& path) {
  return Finding("Error reading following file:\r\n  ", path);
}

}  // namespace kelvara::test
