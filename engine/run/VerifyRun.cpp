// The Verify and Stop commands and the worker thread's procedure.
#include "run/VerifyRun.h"

#include <malloc.h>

#include <string>
#include <string_view>
#include <system_error>

#include "checks/FileChecks.h"
#include "checks/StatusCheck.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"
#include "report/WindowPort.h"
#include "walk/TreePasses.h"

namespace kelvara {
namespace {

constexpr std::string_view kSameDataWarning =
    "Data will be compared with the same data! \n\nContinue anyway?";

StartResult Refuse(VerifyState& state, WindowPort& port, std::string_view message) {
  state.log.MarkDifferences();
  AppendLog(state, port, message);
  return StartResult::Refused;
}

// A verdict line followed by the time and the completion line, as one block.
std::string Verdict(VerifyState& state, std::string_view line) {
  std::string text(line);
  text += state.platform->TimeStamp();
  text += "  Verify completed!\r\n";
  return text;
}

// A verdict that the files differ: a finding of `kind` about the second file.
void DifferentFiles(VerifyState& state, WindowPort& port, FindingKind kind, std::string_view line,
                    int timeShiftHours = 0) {
  Finding finding{kind, false, state.file2};
  finding.timeShiftHours = timeShiftHours;
  const std::string verdict = Verdict(state, line);
  finding.verdict = verdict;
  ReportFinding(state, port, finding);
}

// Whether `path` leads to a folder (through links). A folder run of a path that names a
// file would find nothing to list under it and pass for a match; a single-file run of a
// folder would compare a folder's status as a file's. To each mode, a path of the other
// kind is one that does not exist.
bool IsFolderPath(Platform& platform, const std::string& path) {
  FileStatus status;
  return platform.Stat(kCurrentFolder, path.c_str(), true, &status) == 0 && status.IsFolder();
}

StartResult StartRun(VerifyState& state, WindowPort& port, bool folderMode) {
  // A log that already overflowed (only a tiny limit lets the start line do that) keeps
  // the run stopped: nothing it found could be reported.
  state.abortRequested.store(state.log.Full());
  state.running.store(true);
  if (folderMode) {
    state.bytesTotal.store(1.0);
    state.bytesCompared.store(0.0);
  }
  // A folder run starts with its walk; a single-file run goes to its data at once.
  port.NoteStage(folderMode ? StageChange{RunStage::Walk}
                            : StageChange{RunStage::Data, state.bytesTotal.load()});
  try {
    state.platform->StartThread([&state, &port] { VerifyWorker(state, port); });
  } catch (const std::system_error&) {
    state.running.store(false);
    state.log.MarkDifferences();
    AppendLog(state, port, "Verify could not start: no worker thread is available!\r\n");
    port.NoteStage({RunStage::Ended, -1.0, true});
    return StartResult::NotStarted;
  }
  return StartResult::Started;
}

StartResult StartFolderVerify(VerifyState& state, WindowPort& port) {
  Platform& platform = *state.platform;
  if (state.folder1.empty())
    return Refuse(state, port, "The first folder is invalid!\r\nVerify aborted.");
  if (state.folder2.empty())
    return Refuse(state, port, "The second folder is invalid!\r\nVerify aborted.");
  if (state.folder1 == state.folder2 &&
      !port.AskYesNo("The selected folders are the same folder.\n\n" +
                     std::string(kSameDataWarning))) {
    ClearLog(state, port);
    return StartResult::Declined;
  }
  if (!IsFolderPath(platform, state.folder1))
    return Refuse(state, port, "The first folder does not exist!\r\nVerify aborted.");
  if (!IsFolderPath(platform, state.folder2))
    return Refuse(state, port, "The second folder does not exist!\r\nVerify aborted.");
  return StartRun(state, port, true);
}

StartResult StartFileVerify(VerifyState& state, WindowPort& port) {
  Platform& platform = *state.platform;
  if (state.file1.empty())
    return Refuse(state, port, "The first file is not specified!\r\nVerify aborted.");
  if (state.file2.empty())
    return Refuse(state, port, "The second file is not specified!\r\nVerify aborted.");
  if (state.file1 == state.file2 &&
      !port.AskYesNo("The selected files are the same file.\n\n" + std::string(kSameDataWarning))) {
    ClearLog(state, port);
    return StartResult::Declined;
  }
  if (!platform.Exists(kCurrentFolder, state.file1.c_str()) || IsFolderPath(platform, state.file1))
    return Refuse(state, port, "The first file does not exist!\r\nVerify aborted.");
  if (!platform.Exists(kCurrentFolder, state.file2.c_str()) || IsFolderPath(platform, state.file2))
    return Refuse(state, port, "The second file does not exist!\r\nVerify aborted.");
  FileStatus status1, status2;
  if (platform.Stat(kCurrentFolder, state.file1.c_str(), true, &status1) != 0)
    return Refuse(state, port, "Cannot get status of first file!\r\nVerify aborted.");
  if (platform.Stat(kCurrentFolder, state.file2.c_str(), true, &status2) != 0)
    return Refuse(state, port, "Cannot get status of second file!\r\nVerify aborted.");

  state.bytesTotal.store(1.0);
  state.bytesCompared.store(0.0);
  state.filesCompared.store(1);
  if (status1.size != status2.size) {
    DifferentFiles(state, port, FindingKind::Size, "The files have different SIZES!\r\n");
    return StartResult::Decided;
  }
  state.bytesTotal.store(static_cast<double>(status1.size));
  if (state.checkData) return StartRun(state, port, false);
  if (!state.modifiedTimes.Same(platform, state.fileSystems, status1, status2)) {
    DifferentFiles(
        state, port, FindingKind::Time, "The files have different MODIFIED TIMES!\r\n",
        state.modifiedTimes.ShiftHours(platform, state.fileSystems, status1, status2).value_or(0));
    return StartResult::Decided;
  }
  state.log.MarkMatchIfUndecided();
  AppendLog(state, port, Verdict(state, "The files have the same SIZE and MODIFIED TIMES!.\r\n"));
  return StartResult::Decided;
}

void FolderWorker(VerifyState& state, WindowPort& port) {
  AppendLog(state, port,
            state.checkData ? "Checking Folders and File Sizes...\r\n"
                            : "Checking Folders and File Sizes/Modified times...\r\n");
  CompareTree(state, port, state.folder1, state.folder2, false);
  CompareTree(state, port, state.folder2, state.folder1, true);
  if (state.abortRequested.load()) return;
  if (state.checkData) {
    port.NoteStage({RunStage::Data});
    AppendLog(state, port, "Checking file data...\r\n");
    // What the structure pass held (a level and a pair for each folder of a deep descent)
    // goes back to the system before the data pass walks the trees again.
    malloc_trim(0);
    CompareTreeData(state, port, state.folder1, state.folder2);
    if (state.abortRequested.load()) return;
  }
  if (state.log.MarkMatchIfUndecided())
    AppendLog(state, port,
              state.checkData ? "All files and folders in the first path exist in the second\r\n"
                                "path and have the same SIZE and DATA!.\r\n"
                              : "All files and folders in the first path exist in the second\r\n"
                                "path and have the same SIZE and MODIFIED TIME!.\r\n");
  AppendLog(state, port, state.platform->TimeStamp() + "  Verify completed!\r\n");
}

void FileWorker(VerifyState& state, WindowPort& port) {
  AppendLog(state, port, "Checking file data...\r\n");
  std::int64_t firstDifference = -1;
  bool same = CompareFileData(state, state.file1, state.file2, &firstDifference);
  if (state.abortRequested.load()) return;
  // The sizes were the same at the start: a file whose size differs now changed meanwhile.
  const bool changed = same && firstDifference == kOtherSizes;
  if (!same || changed) {
    Finding finding = changed ? Finding{FindingKind::Data, false, state.file2, kNotCompared}
                              : DataFinding(state, state.file2, firstDifference,
                                            FileRef{kCurrentFolder, state.file1.c_str()},
                                            FileRef{kCurrentFolder, state.file2.c_str()});
    finding.changedDuringRun = changed;
    const std::string verdict = Verdict(state, "The files DO NOT have the same DATA!\r\n");
    finding.verdict = verdict;
    ReportFinding(state, port, finding);
  } else {
    state.log.MarkMatchIfUndecided();
    AppendLog(state, port, Verdict(state, "The files HAVE the same SIZE and DATA!\r\n"));
  }
}

}  // namespace

StartResult StartVerify(VerifyState& state, WindowPort& port) {
  ClearLog(state, port);
  state.fileSystems.Forget();
  state.filesCompared.store(0);
  state.foldersCompared.store(0);
  for (auto& count : state.foldersNotCompared) count.store(0);
  state.deviceReads.Clear();
  AppendLog(state, port, state.platform->TimeStamp() + "  Verify started.\r\n");
  return state.mode == Mode::Folder ? StartFolderVerify(state, port) : StartFileVerify(state, port);
}

void VerifyWorker(VerifyState& state, WindowPort& port) {
  if (state.mode == Mode::Folder)
    FolderWorker(state, port);
  else
    FileWorker(state, port);
  port.NoteStage({RunStage::Ended, -1.0, state.abortRequested.load()});
  state.running.store(false, std::memory_order_release);
}

void StopVerify(VerifyState& state, WindowPort& port) {
  AppendLog(state, port, state.platform->TimeStamp() + "  Verify terminated by user!\r\n");
  state.abortRequested.store(true);
}

void AbortOnClose(VerifyState& state) {
  state.abortRequested.store(true);
}

}  // namespace kelvara
