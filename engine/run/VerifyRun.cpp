// The Verify and Stop commands and the worker thread's procedure.
#include "run/VerifyRun.h"

#include <malloc.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <string_view>
#include <system_error>

#include "checks/EntryKinds.h"
#include "checks/FileChecks.h"
#include "checks/ImageCheck.h"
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

// What `path` leads to, through links: 0 with *status filled, ENOENT when nothing is there
// (ENOTDIR, a part of it that is no folder, says the same to the user), or why else it
// cannot be reached (ENOTCONN: a mount whose server died; EACCES: a folder on the way that
// may not be searched).
int Resolve(Platform& platform, const std::string& path, FileStatus* status) {
  const int err = platform.Stat(kCurrentFolder, path.c_str(), true, status);
  return err == ENOTDIR ? ENOENT : err;
}

// Whether the two paths lead to one folder or file: the same spelling, or the same device
// and inode of what each resolves to (a trailing slash, a link, "sub/..", a hard link, a
// bind mount). A path that cannot be resolved is left to the existence checks.
bool SameTarget(const std::string& path1, const std::string& path2, int err1, int err2,
                const FileStatus& status1, const FileStatus& status2) {
  return path1 == path2 || (err1 == 0 && err2 == 0 && status1.device == status2.device &&
                            status1.inode == status2.inode);
}

// The pre-flight message of a path that exists but cannot be reached: "The first folder
// cannot be read: Transport endpoint is not connected!".
std::string Unreachable(std::string_view which, int err) {
  return "The " + std::string(which) + " cannot be read: " + std::strerror(err) +
         "!\r\nVerify aborted.";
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
  FileStatus status1, status2;
  const int err1 = Resolve(platform, state.folder1, &status1);
  const int err2 = Resolve(platform, state.folder2, &status2);
  if (SameTarget(state.folder1, state.folder2, err1, err2, status1, status2) &&
      !port.AskYesNo("The selected folders are the same folder.\n\n" +
                     std::string(kSameDataWarning))) {
    ClearLog(state, port);
    return StartResult::Declined;
  }
  // A folder run of a path that names a file would find nothing to list under it and pass
  // for a match: to a folder run, a path that is no folder does not exist.
  if (err1 != 0 && err1 != ENOENT) return Refuse(state, port, Unreachable("first folder", err1));
  if (err1 != 0 || !status1.IsFolder())
    return Refuse(state, port, "The first folder does not exist!\r\nVerify aborted.");
  if (err2 != 0 && err2 != ENOENT) return Refuse(state, port, Unreachable("second folder", err2));
  if (err2 != 0 || !status2.IsFolder())
    return Refuse(state, port, "The second folder does not exist!\r\nVerify aborted.");
  return StartRun(state, port, true);
}

// The existence check of one file of a single-file run, whose status read `err` and
// `status`: the message that refuses it, or "" when it exists. A folder is no file to
// compare: to a single-file run it does not exist.
std::string FileAbsence(Platform& platform, const std::string& path, int err,
                        const FileStatus& status, std::string_view which) {
  const bool exists = platform.Exists(kCurrentFolder, path.c_str());
  if (!exists && err != 0 && err != ENOENT) return Unreachable(which, err);
  if (!exists || (err == 0 && status.IsFolder()))
    return "The " + std::string(which) + " does not exist!\r\nVerify aborted.";
  return "";
}

// The name that the report gives side `side` (1 or 2) of an image pair.
std::string SideName(const ImagePair& pair, int side) {
  if (pair.bothDrives) return side == 1 ? "first drive" : "second drive";
  return side == pair.drive ? "drive" : "image";
}

// The line that says how much of the drive was left out, "" when nothing was.
std::string PastImageLine(const ImagePair& pair, std::int64_t imageLength) {
  const std::int64_t first = pair.bothDrives ? pair.imageSize : imageLength;
  const std::int64_t past = pair.driveSize - first;
  if (past == 0) return "";
  if (pair.bothDrives)
    return past > 0 ? "The second drive holds " + std::to_string(past) +
                          " bytes past the first; they were not compared.\r\n"
                    : "The first drive holds " + std::to_string(-past) +
                          " bytes past the second; they were not compared.\r\n";
  return "The drive holds " + std::to_string(past) +
         " bytes past the image; they were not compared.\r\n";
}

// The verdict that file `side` (1 or 2) of a single-file run cannot be read, after `line`,
// which says why ("" where nothing more is said).
void SideUnreadable(VerifyState& state, WindowPort& port, int side, const std::string& line) {
  const bool first = side == 1;
  Finding finding{FindingKind::Error, false, first ? state.file1 : state.file2};
  finding.unreadable = true;
  const std::string verdict =
      line + Verdict(state, first ? "Cannot read first file!\r\n" : "Cannot read second file!\r\n");
  finding.verdict = verdict;
  ReportFinding(state, port, finding);
}

// The verdict of an image pair whose side `side` could not be opened (`at` -1) or read at
// `at`, for `error`.
void UnreadableImageSide(VerifyState& state, WindowPort& port, const ImagePair& pair, int side,
                         std::int64_t at, int error) {
  SideUnreadable(state, port, side,
                 "The " + SideName(pair, side) +
                     (at < 0 ? " cannot be opened: "
                             : " cannot be read at offset " + std::to_string(at) + ": ") +
                     std::strerror(error) + "!\r\n");
}

// The verdict of an image that is longer than its drive: `imageLength`, or more than the
// drive's length where it is not known.
void ImageDoesNotFit(VerifyState& state, WindowPort& port, const ImagePair& pair,
                     std::optional<std::int64_t> imageLength) {
  DifferentFiles(state, port, FindingKind::Size,
                 "The image does not fit on the drive: it holds " +
                     (imageLength ? std::to_string(*imageLength) + " bytes, the drive "
                                  : "more than the drive's ") +
                     std::to_string(pair.driveSize) + (imageLength ? "!\r\n" : " bytes!\r\n"));
}

StartResult StartImageVerify(VerifyState& state, WindowPort& port, const FileStatus& status1,
                             const FileStatus& status2) {
  const ImagePair pair =
      LookAtImagePair(*state.platform, state.file1, status1, state.file2, status2);
  if (pair.failedSide != 0) {
    UnreadableImageSide(state, port, pair, pair.failedSide, -1, pair.error);
    return StartResult::Decided;
  }
  if (pair.KnownNotToFit()) {
    ImageDoesNotFit(state, port, pair, pair.imageSize);
    return StartResult::Decided;
  }
  // A drive has no time worth comparing: the quick check compares only that the image fits,
  // which a compressed image tells only once it is decompressed.
  if (!state.checkData) {
    if (pair.compression != Compression::None)
      return Refuse(state, port,
                    "A compressed image is compared with its drive only with Check Data!\r\n"
                    "Verify aborted.");
    state.log.MarkMatchIfUndecided();
    AppendLog(
        state, port,
        PastImageLine(pair, pair.imageSize) +
            Verdict(state, pair.bothDrives
                               ? "The drives' DATA were not compared.\r\n"
                               : "The image fits on the drive; its DATA were not compared.\r\n"));
    return StartResult::Decided;
  }
  // Progress counts the image file's bytes as they are read: a compressed one's as stored.
  state.bytesTotal.store(
      static_cast<double>(pair.bothDrives ? *pair.ComparedLength() : pair.imageSize));
  return StartRun(state, port, false);
}

StartResult StartFileVerify(VerifyState& state, WindowPort& port) {
  Platform& platform = *state.platform;
  if (state.file1.empty())
    return Refuse(state, port, "The first file is not specified!\r\nVerify aborted.");
  if (state.file2.empty())
    return Refuse(state, port, "The second file is not specified!\r\nVerify aborted.");
  FileStatus status1, status2;
  const int err1 = Resolve(platform, state.file1, &status1);
  const int err2 = Resolve(platform, state.file2, &status2);
  if (SameTarget(state.file1, state.file2, err1, err2, status1, status2) &&
      !port.AskYesNo("The selected files are the same file.\n\n" + std::string(kSameDataWarning))) {
    ClearLog(state, port);
    return StartResult::Declined;
  }
  if (const std::string absent = FileAbsence(platform, state.file1, err1, status1, "first file");
      !absent.empty())
    return Refuse(state, port, absent);
  if (const std::string absent = FileAbsence(platform, state.file2, err2, status2, "second file");
      !absent.empty())
    return Refuse(state, port, absent);
  if (err1 != 0) return Refuse(state, port, "Cannot get status of first file!\r\nVerify aborted.");
  if (err2 != 0) return Refuse(state, port, "Cannot get status of second file!\r\nVerify aborted.");

  state.bytesTotal.store(1.0);
  state.bytesCompared.store(0.0);
  state.filesCompared.store(1);
  // An image and the drive it was written to (or two drives) are compared for the image's
  // length, whatever else lies on the drive.
  if (IsImagePair(status1, status2)) return StartImageVerify(state, port, status1, status2);
  // Two files of different kinds (a file and a FIFO, a character and a block device) are
  // no pair, whatever their sizes and times say, as in a folder run.
  if (!SameKind(KindOfStatus(status1), KindOfStatus(status2))) {
    DifferentFiles(state, port, FindingKind::Kind, "The files are of different KINDS!\r\n");
    return StartResult::Decided;
  }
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

// The worker's part of an image pair's run: the comparison and its verdict.
void ImageWorker(VerifyState& state, WindowPort& port, const ImagePair& pair) {
  const ImageAnswer answer = CompareImageWithDrive(state, state.file1, state.file2, pair);
  if (state.abortRequested.load() || answer.kind == ImageAnswer::Kind::Stopped) return;
  const std::string_view format = CompressionName(pair.compression);
  // What the decompression gave, once the image's length is known.
  const std::string decompressed =
      format.empty() ? ""
                     : "The image was decompressed from " + std::string(format) + ": it holds " +
                           std::to_string(answer.imageLength) + " bytes.\r\n";
  switch (answer.kind) {
    case ImageAnswer::Kind::Same:
      state.log.MarkMatchIfUndecided();
      AppendLog(state, port,
                decompressed + PastImageLine(pair, answer.imageLength) +
                    Verdict(state, "The files HAVE the same SIZE and DATA!\r\n"));
      return;
    case ImageAnswer::Kind::Differ: {
      Finding finding{FindingKind::Data, false, state.file2, answer.at};
      const std::string verdict = "The data first differ at offset " + std::to_string(answer.at) +
                                  ".\r\n" +
                                  Verdict(state, "The files DO NOT have the same DATA!\r\n");
      finding.verdict = verdict;
      ReportFinding(state, port, finding);
      return;
    }
    case ImageAnswer::Kind::DoesNotFit:
      // A compressed image's length past the drive is not known.
      ImageDoesNotFit(state, port, pair,
                      format.empty() ? std::optional(answer.imageLength) : std::nullopt);
      return;
    case ImageAnswer::Kind::Unreadable:
      UnreadableImageSide(state, port, pair, answer.side, answer.at, answer.error);
      return;
    case ImageAnswer::Kind::Damaged: {
      const bool cut = answer.fault == ImageStream::Fault::CutShort;
      SideUnreadable(state, port, pair.drive == 1 ? 2 : 1,
                     "The " + std::string(format) + " image is " + (cut ? "cut short" : "damaged") +
                         ": its compressed data " +
                         (cut ? "end at offset " : "fail before offset ") +
                         std::to_string(answer.at) + ", after " +
                         std::to_string(answer.imageLength) + " bytes of the image!\r\n");
      return;
    }
    case ImageAnswer::Kind::Stopped:
      return;
  }
}

void FileWorker(VerifyState& state, WindowPort& port) {
  AppendLog(state, port, "Checking file data...\r\n");
  FileStatus status1, status2;
  if (Resolve(*state.platform, state.file1, &status1) == 0 &&
      Resolve(*state.platform, state.file2, &status2) == 0 && IsImagePair(status1, status2)) {
    const ImagePair pair =
        LookAtImagePair(*state.platform, state.file1, status1, state.file2, status2);
    if (pair.failedSide != 0)
      UnreadableImageSide(state, port, pair, pair.failedSide, -1, pair.error);
    else
      ImageWorker(state, port, pair);
    return;
  }
  DataDifference difference;
  const bool same = CompareFileData(state, state.file1, state.file2, &difference);
  if (state.abortRequested.load()) return;
  if (difference.unreadable != 0) {
    // The failure is the file's that could not be read, said once.
    SideUnreadable(state, port, difference.unreadable, "");
  } else if (!same || difference.changed) {
    // The sizes were the same at the start: files of other sizes now, or that ended apart,
    // changed meanwhile.
    Finding finding =
        DataFinding(state, state.file2, difference, FileRef{kCurrentFolder, state.file1.c_str()},
                    FileRef{kCurrentFolder, state.file2.c_str()});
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
