// The window's summary of a run, shown below the report's lines once the run is over: what
// was compared (files, folders and, with Check Data, bytes), how long it took, and with
// Check Data whether the second path's files were proven read from their drive. It is the
// window's, never a line of the report.
#pragma once

#include <cstdint>

#include <QStringList>

#include "system/DeviceReads.h"

namespace kelvara::ui {

struct RunFigures {
  std::uint64_t files = 0;    // file pairs compared
  std::uint64_t folders = 0;  // folder pairs compared
  double bytes = 0.0;         // bytes compared, with Check Data
  bool dataCompared = false;
  std::int64_t milliseconds = 0;  // how long the run took
  // The reads of the second path's files, when they were to come from the drive; else none.
  const DeviceReadFigures* reads = nullptr;
};

// "Compared 48,210 files in 3,905 folders, 2.9 GiB of data, in 0:12." and, with `reads`,
// "Files of path 2 read from the drive: 118 proven, 2 not proven." (with ", 3 in memory"
// for files on a file system without a drive).
QStringList RunSummary(const RunFigures& figures);

// The same figures for a recording into a manifest, which reads every file: "Recorded 48,210
// files in 3,905 folders, 2.9 GiB of data, in 0:12."
QString RecordSummary(const RunFigures& figures);

}  // namespace kelvara::ui
