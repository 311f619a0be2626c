// The writers' way into the report.
#include "report/RunReport.h"

#include <string>

#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "report/WindowPort.h"

namespace kelvara {

void ClearLog(VerifyState& state, WindowPort& port) {
  state.log.Clear();
  port.ShowLog();
}

void AppendLog(VerifyState& state, WindowPort& port, std::string_view text) {
  // The log is shown again only when the block or the overflow line was taken; a full log leaves
  // the display as it is.
  if (state.log.Append(text, *state.platform, state.abortRequested, &port) !=
      ResultLog::AppendResult::Ignored)
    port.ShowLog();
}

void ReportFinding(VerifyState& state, WindowPort& port, FindingKind kind, bool folder,
                   std::string_view path) {
  ReportFinding(state, port, Finding{kind, folder, path});
}

void ReportFinding(VerifyState& state, WindowPort& port, const Finding& finding) {
  // The outcome is marked before the full check, so a run whose log is full still ends red.
  state.log.MarkDifferences();
  // A full log takes nothing: the block need not be made.
  if (state.log.Full()) return;
  if (state.log.Append(FindingText(finding), *state.platform, state.abortRequested, &port,
                       &finding) != ResultLog::AppendResult::Ignored)
    port.ShowLog();
}

void ReportNotCompared(VerifyState& state, WindowPort& port, int tree, std::string_view path) {
  state.log.MarkDifferences();
  // tree 0 names path 1; any other value names path 2.
  AppendLog(state, port,
            std::string("The following folder of path ") + (tree == 0 ? "1" : "2") +
                " holds entries that were not compared:\r\n  " + std::string(path) + "\r\n");
}

}  // namespace kelvara
