// The operations that every writer of a run's report goes through: each block joins the
// run's log and is handed to the front end through its port, a finding as a value.
#pragma once

#include <string_view>

#include "report/Finding.h"

namespace kelvara {

class WindowPort;
struct VerifyState;

// Empties the log and shows the empty text. Window thread, never during a run.
void ClearLog(VerifyState& state, WindowPort& port);

// Appends one block that is not a finding to the run's log, tells the port of it and shows
// the log. Either thread.
void AppendLog(VerifyState& state, WindowPort& port, std::string_view text);

// Reports one finding: sets the outcome to OutcomeDifferences, then appends its text
// (FindingText: its verdict, or its message, the path and CR LF) as one block, and tells
// the port of it if it fitted. Either thread.
void ReportFinding(VerifyState& state, WindowPort& port, FindingKind kind, bool folder,
                   std::string_view path);
void ReportFinding(VerifyState& state, WindowPort& port, const Finding& finding);

// Reports that the folder `path` of the path numbered `tree` (0: the first) holds entries
// that were not compared, as the folder against it is not walked (a kernel's file system,
// or another device with one file system): sets the outcome to OutcomeDifferences, then
// appends the block. Worker thread.
void ReportNotCompared(VerifyState& state, WindowPort& port, int tree, std::string_view path);

}  // namespace kelvara
