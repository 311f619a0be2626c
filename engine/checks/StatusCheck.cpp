// The status check of one pair of files.
#include "checks/StatusCheck.h"

#include "report/RunReport.h"
#include "report/VerifyState.h"

namespace kelvara {

// Reads the first status, then the second only if the first read succeeded, so secondRead is never
// true while firstRead is false.
StatusReading ReadFileStatuses(Platform& platform, const FileRef& first, const FileRef& second) {
  StatusReading reading;
  reading.firstRead = ReadSideStatus(platform, first, &reading.first) == 0;
  reading.secondRead = reading.firstRead && ReadSideStatus(platform, second, &reading.second) == 0;
  return reading;
}

bool ReportFileStatus(VerifyState& state, WindowPort& port, const std::string& firstPath,
                      const std::string& secondPath, const StatusReading& reading) {
  // A failed read gives one Error finding naming the side that failed. The second side is read
  // only after the first succeeds, so a failed first side never yields a finding for the second.
  if (!reading.firstRead) {
    ReportFinding(state, port, FindingKind::Error, false, firstPath);
    return true;
  }
  if (!reading.secondRead) {
    ReportFinding(state, port, FindingKind::Error, false, secondPath);
    return true;
  }
  // A link's own status stands for one that leads nowhere.
  const bool link = reading.second.IsLink();
  // Sizes are compared before times, so a pair that differs in both gets only a Size finding. The
  // link flag always comes from the second side.
  if (reading.first.size != reading.second.size) {
    Finding finding{FindingKind::Size, false, secondPath};
    finding.link = link;
    ReportFinding(state, port, finding);
    return true;
  }
  // The checks of two threads may add at once.
  state.bytesTotal.fetch_add(static_cast<double>(reading.first.size), std::memory_order_relaxed);
  // With checkData set, modified times are not compared here, and an equal-sized pair returns
  // false without a finding.
  if (state.checkData) return false;
  if (!state.modifiedTimes.Same(*state.platform, state.fileSystems, reading.first,
                                reading.second)) {
    Finding finding{FindingKind::Time, false, secondPath};
    finding.link = link;
    // This is the whole-hour offset that ShiftHours finds, such as 2 for times 7200 s apart, or 0
    // when the gap is no such shift.
    finding.timeShiftHours =
        state.modifiedTimes
            .ShiftHours(*state.platform, state.fileSystems, reading.first, reading.second)
            .value_or(0);
    ReportFinding(state, port, finding);
    return true;
  }
  return false;
}

void CompareFileStatus(VerifyState& state, WindowPort& port, const std::string& first,
                       const std::string& second) {
  ReportFileStatus(state, port, first, second,
                   ReadFileStatuses(*state.platform, FileRef{kCurrentFolder, first.c_str()},
                                    FileRef{kCurrentFolder, second.c_str()}));
}

// Unlike ReportFileStatus, this compares modified times even when checkData is set, and it reports
// nothing.
bool SameFileStatus(VerifyState& state, const FileRef& first, const FileRef& second) {
  const StatusReading reading = ReadFileStatuses(*state.platform, first, second);
  return reading.firstRead && reading.secondRead && reading.first.size == reading.second.size &&
         state.modifiedTimes.Same(*state.platform, state.fileSystems, reading.first,
                                  reading.second);
}

}  // namespace kelvara
