// A verification run: the pre-flight messages and the same-path question, the single-file
// verdicts, the start sequence and its failure, the worker's closing lines and outcome, and
// the ways a run is stopped.
#include "run/VerifyRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "checks/TimeRule.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"

namespace kelvara {
namespace {

using namespace test;

// Bytes in one block of a data comparison; a run stopped while its first read is held has compared
// exactly this many bytes, which the stop tests expect.
constexpr std::int64_t kBlock = 51200;
// 2^30 bytes, so 4 * kGiB + 1 is 4,294,967,297: cut to 32 bits it would become 1 and equal the
// one-byte file of the size table, which is how that table catches a cut.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// A fixed modified time given to files whose times should agree; cases add or subtract whole
// seconds from it to make times differ.
constexpr time_t kSomeTime = 1700000000;

// Closing verdict of a data comparison that found equal bytes; like every log line it ends in CR
// LF.
const std::string kSameData = "The files HAVE the same SIZE and DATA!\r\n";
// Closing verdict of a data comparison that found a difference, including a second file whose size
// changed while it was read.
const std::string kNotSameData = "The files DO NOT have the same DATA!\r\n";

// What the status box showed, with the outcome at each show, in a form that prints.
using Shots = std::vector<std::pair<int, std::string>>;

// Turns the recorded shows into (outcome, text) pairs, kept in the order shown, so one EXPECT_EQ
// compares the whole sequence and prints it on failure.
Shots ShotsOf(const OutcomeRecordingPort& port) {
  Shots out;
  for (const auto& shot : port.Shots()) out.emplace_back(shot.outcome, shot.text);
  return out;
}

// Takes its argument by value and lowers it in place; each char goes through unsigned char first
// because std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One verification context as the program holds it: platform, state and port. It never goes
// away while a worker still runs on it.
struct Context {
  // Hooked platform: each test replaces only the calls it needs (stat, open, read, thread start,
  // file system type) and leaves the rest to the real system.
  test::HookPlatform platform;
  // State of the run under test; it is declared before the port so that it is built before the
  // port that is constructed from it.
  VerifyState state;
  // Records every show of the status box, with the outcome at that moment, plus questions, stages
  // and findings; its `answer` field gives the reply to a same-path question.
  OutcomeRecordingPort port{state};
  // Used only through HoldFirstRead; the destructor releases it so that a held worker can go on.
  test::Gate gate;  // for tests that hold the worker inside a read

  // Points the state at the hooked platform, so the run's system calls pass through the hooks set
  // by each test.
  Context() { state.platform = &platform; }
  // Copying is deleted: the port is built from this state and a worker may run on it, so the
  // context must stay where it was made.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  // Order matters here: the gate is released first so that a worker held inside a read can return,
  // the abort flag then makes it stop after the block in hand, and only then does the wait begin.
  // If the worker still runs after 30 seconds the process aborts rather than destroy the members
  // it uses.
  ~Context() {
    gate.Release();
    state.abortRequested = true;
    if (!test::WaitForRun(state, 30.0)) {
      std::fprintf(stderr, "a worker is still running on a context that ends\n");
      std::abort();
    }
  }

  // Returns Refused, Declined, Decided, Started or NotStarted; only Started leaves a worker
  // running that the test must wait for.
  StartResult Start() { return StartVerify(state, port); }

  // For a test in which no worker may start: fails, then runs the worker at once so that
  // the run still ends.
  void ForbidWorker() {
    // The body still runs at once on the calling thread, so the run reaches its end and clears
    // `running`, and the destructor's wait does not stall after the failure has been recorded.
    platform.startThread = [](std::function<void()> body) {
      ADD_FAILURE() << "a worker was started";
      body();
    };
  }

  // For a test in which no data may be read.
  void ForbidReading() {
    // After recording the failure the real read still happens, so the run goes on to its normal
    // end and later checks still mean something.
    platform.read = [](int fd, void* buffer, std::size_t size) {
      ADD_FAILURE() << "data were read";
      return Platform::System().Read(fd, buffer, size);
    };
  }

  // Holds the worker inside its first read until gate.Release(). The copy's reads may come
  // from the thread that reads it ahead, so the count is shared between threads.
  void HoldFirstRead() {
    // The counter lives in a shared_ptr so that it belongs to the hook itself, and it is atomic
    // because the reading-ahead thread may call the hook at the same time as the worker.
    platform.read = [this, reads = std::make_shared<std::atomic<int>>(0)](int fd, void* buffer,
                                                                          std::size_t size) {
      // Only the first read arrives at the gate and waits there; every later read goes straight to
      // the system, so one held read governs the whole run.
      if (++*reads == 1) gate.Arrive();
      return Platform::System().Read(fd, buffer, size);
    };
  }
};

// The temporary folder outlives the context, which waits for its worker.
struct WithFolder {
  // Temporary folder holding every file and folder that a test makes.
  test::TempDir dir;
};

// Base classes are built in the order listed and destroyed in reverse, so the folder exists before
// the context and is removed only after the context's destructor has waited for any worker still
// using files in it.
struct VerifyRun : ::testing::Test, WithFolder, Context {
  // Two equal files and two empty folders to compare with Check Data in `mode`, for `run`.
  void ReadyToCompare(Context& run, Mode mode) {
    // Sets the mode and the paths of both modes on the given context, so either mode finds a valid
    // pair; the two files hold the same five bytes.
    run.state.mode = mode;
    run.state.checkData = true;
    run.state.file1 = dir.WriteFile("first", "hello");
    run.state.file2 = dir.WriteFile("second", "hello");
    run.state.folder1 = dir.MakeFolder("folder1");
    run.state.folder2 = dir.MakeFolder("folder2");
  }

  // Two files with the given contents and modified times; sets file1 and file2.
  void TwoFiles(const std::string& content1, const std::string& content2, time_t time1 = kSomeTime,
                time_t time2 = kSomeTime) {
    // Fills the fixture's own state, not that of a separate Context made inside a test.
    state.file1 = dir.WriteFile("first", content1);
    state.file2 = dir.WriteFile("second", content2);
    // Times are set after writing, because writing a file sets its modified time to the moment of
    // the write.
    test::SetModifiedTime(state.file1, time1);
    test::SetModifiedTime(state.file2, time2);
  }
};

// ---------------------------------------------------------------------------------------
// Pre-flight

TEST_F(VerifyRun, EveryPreFlightFailureGivesItsExactMessageAndNothingElse) {
  // Two files with equal contents and two empty folders; the cases pair them with missing paths
  // and with links to show which side each message names.
  const std::string file1 = dir.WriteFile("file1", "abc");
  const std::string file2 = dir.WriteFile("file2", "abc");
  const std::string folder1 = dir.MakeFolder("folder1");
  const std::string folder2 = dir.MakeFolder("folder2");
  const std::string missing1 = dir / "missing1";
  const std::string missing2 = dir / "missing2";
  const std::string linkToFile = dir / "link-to-file2";
  const std::string linkToFolder = dir / "link-to-folder2";
  // A link to a file and a link to a folder, for the cases where the path leads to the wrong kind
  // of object through a link.
  ASSERT_EQ(symlink(file2.c_str(), linkToFile.c_str()), 0);
  ASSERT_EQ(symlink(folder2.c_str(), linkToFolder.c_str()), 0);
  struct Case {
    const char* name;
    Mode mode;
    std::string path1, path2;
    // Exact path strings; a stat call whose name equals one of them returns EIO without asking the
    // system.
    std::vector<std::string> statFails;  // status calls on these fail with EIO
    std::string message;
  };
  const Case cases[] = {
      {"folders, both empty",
       Mode::Folder,
       "",
       "",
       {},
       "The first folder is invalid!\r\nVerify aborted."},
      {"folders, first empty",
       Mode::Folder,
       "",
       folder2,
       {},
       "The first folder is invalid!\r\nVerify aborted."},
      {"folders, second empty",
       Mode::Folder,
       folder1,
       "",
       {},
       "The second folder is invalid!\r\nVerify aborted."},
      {"folders, first missing",
       Mode::Folder,
       missing1,
       folder2,
       {},
       "The first folder does not exist!\r\nVerify aborted."},
      {"folders, second missing",
       Mode::Folder,
       folder1,
       missing2,
       {},
       "The second folder does not exist!\r\nVerify aborted."},
      {"folders, both missing",
       Mode::Folder,
       missing1,
       missing2,
       {},
       "The first folder does not exist!\r\nVerify aborted."},
      {"folders, the second a file",
       Mode::Folder,
       folder1,
       file2,
       {},
       "The second folder does not exist!\r\nVerify aborted."},
      {"folders, the first a file",
       Mode::Folder,
       file1,
       folder2,
       {},
       "The first folder does not exist!\r\nVerify aborted."},
      {"folders, the second a link to a file",
       Mode::Folder,
       folder1,
       linkToFile,
       {},
       "The second folder does not exist!\r\nVerify aborted."},
      {"folders, both files",
       Mode::Folder,
       file1,
       file2,
       {},
       "The first folder does not exist!\r\nVerify aborted."},
      {"folders, the second's status unreadable",
       Mode::Folder,
       folder1,
       folder2,
       {folder2},
       "The second folder cannot be read: Input/output error!\r\nVerify aborted."},
      {"files, both empty",
       Mode::SingleFile,
       "",
       "",
       {},
       "The first file is not specified!\r\nVerify aborted."},
      {"files, first empty",
       Mode::SingleFile,
       "",
       file2,
       {},
       "The first file is not specified!\r\nVerify aborted."},
      {"files, second empty",
       Mode::SingleFile,
       file1,
       "",
       {},
       "The second file is not specified!\r\nVerify aborted."},
      {"files, first missing",
       Mode::SingleFile,
       missing1,
       file2,
       {},
       "The first file does not exist!\r\nVerify aborted."},
      {"files, second missing",
       Mode::SingleFile,
       file1,
       missing2,
       {},
       "The second file does not exist!\r\nVerify aborted."},
      {"files, both missing",
       Mode::SingleFile,
       missing1,
       missing2,
       {},
       "The first file does not exist!\r\nVerify aborted."},
      {"files, the first a folder",
       Mode::SingleFile,
       folder1,
       file2,
       {},
       "The first file does not exist!\r\nVerify aborted."},
      {"files, the second a link to a folder",
       Mode::SingleFile,
       file1,
       linkToFolder,
       {},
       "The second file does not exist!\r\nVerify aborted."},
      {"files, first status unreadable",
       Mode::SingleFile,
       file1,
       file2,
       {file1},
       "Cannot get status of first file!\r\nVerify aborted."},
      {"files, second status unreadable",
       Mode::SingleFile,
       file1,
       file2,
       {file2},
       "Cannot get status of second file!\r\nVerify aborted."},
      {"files, neither status readable",
       Mode::SingleFile,
       file1,
       file2,
       {file1, file2},
       "Cannot get status of first file!\r\nVerify aborted."},
  };
  // Every case runs with Check Data off and on, since the pre-flight message must not depend on
  // that setting.
  for (const Case& c : cases) {
    for (bool checkData : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (checkData ? ", Check Data on" : ", Check Data off"));
      // A fresh context for each case, so that shots, questions and log start empty.
      Context run;
      run.state.mode = c.mode;
      run.state.checkData = checkData;
      // The mode picks which pair of fields receives the paths; the other pair stays empty and
      // must not be consulted.
      const bool folders = c.mode == Mode::Folder;
      (folders ? run.state.folder1 : run.state.file1) = c.path1;
      (folders ? run.state.folder2 : run.state.file2) = c.path2;
      // The name is compared with the listed paths as a whole string; EIO is returned without
      // filling `out`, and the expected message renders it as "Input/output error".
      run.platform.stat = [&c](int folderFd, const char* name, bool followLinks, FileStatus* out) {
        if (std::find(c.statFails.begin(), c.statFails.end(), name) != c.statFails.end())
          return EIO;
        return Platform::System().Stat(folderFd, name, followLinks, out);
      };
      // The refusal must come before any thread starts and before any byte is read.
      run.ForbidWorker();
      run.ForbidReading();

      // "both missing" and "neither status readable" expect only the first side's message, so the
      // first path is tested before the second and the first failure ends the checks.
      EXPECT_EQ(run.Start(), StartResult::Refused);

      // Three shows: the box cleared, the start line, then the message; the outcome is already
      // Differences at the last show, so it is set before the text is shown.
      EXPECT_EQ(ShotsOf(run.port), (Shots{{OutcomeNone, ""},
                                          {OutcomeNone, kStartLine},
                                          {OutcomeDifferences, kStartLine + c.message}}));
      EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
      EXPECT_TRUE(run.port.Questions().empty());
      // No stage was told, so no run controls or timer were ever set up.
      EXPECT_TRUE(run.port.Stages().empty()) << "no run stage: no controls, no timer";
      // A refused start never sets `running`.
      EXPECT_FALSE(run.state.running.load());
    }
  }
}

// When both paths of the chosen mode are the same, Start asks before doing anything else, and a
// "no" leaves the log and the outcome as if nothing had been started.
TEST_F(VerifyRun, SamePathsAskFirstAndTheAnswerNoLeavesAnEmptyLog) {
  const std::string folder = dir.MakeFolder("folder");
  const std::string file = dir.WriteFile("file", "abc");
  struct Case {
    const char* name;
    Mode mode;
    std::string path;
    std::string question;
  };
  const Case cases[] = {
      {"folders", Mode::Folder, folder,
       "The selected folders are the same folder.\n\n"
       "Data will be compared with the same data! \n\nContinue anyway?"},
      {"files", Mode::SingleFile, file,
       "The selected files are the same file.\n\n"
       "Data will be compared with the same data! \n\nContinue anyway?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.mode = c.mode;
    run.state.checkData = true;
    // All four fields get the same path, so the pair is identical whichever mode reads them.
    run.state.folder1 = run.state.folder2 = run.state.file1 = run.state.file2 = c.path;
    run.port.answer = false;
    run.ForbidWorker();

    // Declined, not Refused: nothing failed, the user said no.
    EXPECT_EQ(run.Start(), StartResult::Declined);

    EXPECT_EQ(run.port.Questions(), std::vector<std::string>{c.question});
    // The start line was shown and then removed; the third show of the box is empty again.
    EXPECT_EQ(run.state.log.Text(), "");
    EXPECT_EQ(run.state.log.outcome(), OutcomeNone);
    EXPECT_EQ(ShotsOf(run.port),
              (Shots{{OutcomeNone, ""}, {OutcomeNone, kStartLine}, {OutcomeNone, ""}}));
    EXPECT_TRUE(run.port.Stages().empty());
    EXPECT_FALSE(run.state.running.load());
  }
}

// The question comes before the existence tests: the path does not exist, yet the question is
// asked once and the refusal follows only after a "yes".
TEST_F(VerifyRun, SamePathsAnsweredYesGoOnWithTheExistenceTests) {
  const std::string missing = dir / "missing";
  struct Case {
    const char* name;
    Mode mode;
    std::string message;
  };
  const Case cases[] = {
      {"folders", Mode::Folder, "The first folder does not exist!\r\nVerify aborted."},
      {"files", Mode::SingleFile, "The first file does not exist!\r\nVerify aborted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.mode = c.mode;
    // A path that does not exist, set in all four fields so that either mode compares it with
    // itself.
    run.state.folder1 = run.state.folder2 = run.state.file1 = run.state.file2 = missing;
    run.port.answer = true;
    run.ForbidWorker();

    EXPECT_EQ(run.Start(), StartResult::Refused);

    EXPECT_EQ(run.port.Questions().size(), 1u);
    EXPECT_EQ(run.state.log.Text(), kStartLine + c.message);
    EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
  }
}

// A file compared with itself after a "yes": with Check Data left as the fixture built it, size
// and time decide at once, and no worker is started.
TEST_F(VerifyRun, TheSameFileAnsweredYesIsComparedWithItself) {
  TwoFiles("abc", "abc");
  state.file2 = state.file1;
  port.answer = true;
  ForbidWorker();

  EXPECT_EQ(Start(), StartResult::Decided);

  EXPECT_EQ(port.Questions().size(), 1u);
  EXPECT_EQ(state.log.Text(),
            kStartLine + "The files have the same SIZE and MODIFIED TIMES!.\r\n" + kCompleted);
  EXPECT_EQ(state.log.outcome(), OutcomeMatch);
}

// A folder run always starts a worker, even for a folder compared with itself, so the test waits
// before reading the log.
TEST_F(VerifyRun, TheSameFolderAnsweredYesIsComparedWithItself) {
  dir.WriteFile("tree/a", "abc");
  dir.WriteFile("tree/sub/b", "defg");
  state.mode = Mode::Folder;
  state.checkData = true;
  state.folder1 = state.folder2 = dir / "tree";
  port.answer = true;

  // Started rather than Decided, so the log is complete only after WaitForRun.
  EXPECT_EQ(Start(), StartResult::Started);
  ASSERT_TRUE(test::WaitForRun(state));

  EXPECT_EQ(port.Questions().size(), 1u);
  EXPECT_EQ(state.log.Text(),
            kStartLine + kCheckingSizes + kCheckingData + kSummaryData + kCompleted);
  EXPECT_EQ(state.log.outcome(), OutcomeMatch);
}

// Needs a case-sensitive file system, where "Name" and "name" are two entries; the same-path test
// compares paths exactly, so no question is asked.
TEST_F(VerifyRun, PathsThatDifferOnlyInLetterCaseAreDifferentPaths) {
  const std::string upper = dir.WriteFile("Name", "abc");
  const std::string lower = dir.WriteFile("name", "abc");
  test::SetModifiedTime(upper, kSomeTime);
  test::SetModifiedTime(lower, kSomeTime);
  {
    SCOPED_TRACE("files");
    Context run;
    run.state.file1 = upper;
    run.state.file2 = lower;
    // With the answer set to "no", any question that was asked would leave an empty log, so a
    // non-empty log also shows that none was asked.
    run.port.answer = false;  // a question answered no would empty the log

    EXPECT_EQ(run.Start(), StartResult::Decided);

    EXPECT_TRUE(run.port.Questions().empty());
    EXPECT_EQ(run.state.log.Text(),
              kStartLine + "The files have the same SIZE and MODIFIED TIMES!.\r\n" + kCompleted);
  }
  {
    SCOPED_TRACE("folders");
    Context run;
    run.state.mode = Mode::Folder;
    run.state.checkData = true;
    run.state.folder1 = dir.MakeFolder("Tree");
    run.state.folder2 = dir.MakeFolder("tree");
    // Same reason as for the files: a question answered "no" would end the run with an empty log.
    run.port.answer = false;

    EXPECT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state));

    EXPECT_TRUE(run.port.Questions().empty());
    EXPECT_EQ(run.state.log.Text(),
              kStartLine + kCheckingSizes + kCheckingData + kSummaryData + kCompleted);
  }
}

// ---------------------------------------------------------------------------------------
// Single-file verdicts decided at once

TEST_F(VerifyRun, SingleFileVerdictsWithoutADataComparisonAreDecidedAtOnce) {
  // Without Check Data a single-file verdict comes from size and then modified time, with no
  // worker and no read; a size difference decides even with Check Data on.
  struct Case {
    const char* name;
    // An int used as a flag, so the cases can be written as 0 and 1.
    int checkData;
    std::string content1, content2;
    time_t time1;
    long nanos1;
    time_t time2;
    long nanos2;
    Outcome outcome;
    std::string verdict;
    // The value that bytesTotal must hold after the verdict.
    double bytesTotal;
  };
  const std::string kSizes = "The files have different SIZES!\r\n";
  const std::string kTimes = "The files have different MODIFIED TIMES!\r\n";
  const std::string kSame = "The files have the same SIZE and MODIFIED TIMES!.\r\n";
  // Times compare by whole seconds: 0.9 s and 1.1 s past kSomeTime fall in different seconds and
  // differ although they are only 0.2 s apart, while 0.1 s and 0.9 s fall in one second and match
  // although they are 0.8 s apart.
  const Case cases[] = {
      {"sizes differ", 0, "abc", "abcd", kSomeTime, 0, kSomeTime, 0, OutcomeDifferences, kSizes,
       1.0},
      {"sizes and times differ", 0, "abc", "abcd", kSomeTime, 0, kSomeTime + 9, 0,
       OutcomeDifferences, kSizes, 1.0},
      {"sizes differ, Check Data on", 1, "abcd", "abc", kSomeTime, 0, kSomeTime, 0,
       OutcomeDifferences, kSizes, 1.0},
      {"times one second apart", 0, "abc", "abc", kSomeTime, 0, kSomeTime + 1, 0,
       OutcomeDifferences, kTimes, 3.0},
      {"times 0.2 s apart across a second", 0, "abc", "abc", kSomeTime, 900000000, kSomeTime + 1,
       100000000, OutcomeDifferences, kTimes, 3.0},
      {"same size and time", 0, "abc", "abc", kSomeTime, 0, kSomeTime, 0, OutcomeMatch, kSame, 3.0},
      {"same size and time, other contents", 0, "abc", "xyz", kSomeTime, 0, kSomeTime, 0,
       OutcomeMatch, kSame, 3.0},
      {"times within one second", 0, "abc", "abc", kSomeTime, 100000000, kSomeTime, 900000000,
       OutcomeMatch, kSame, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = c.checkData;
    run.state.file1 = dir.WriteFile("first", c.content1);
    run.state.file2 = dir.WriteFile("second", c.content2);
    test::SetModifiedTimeNs(run.state.file1, c.time1, c.nanos1);
    test::SetModifiedTimeNs(run.state.file2, c.time2, c.nanos2);
    // Values left over from an earlier run: Start sets bytesCompared back to 0 and sets bytesTotal
    // from the pair, whatever was there before.
    run.state.bytesCompared = 33.0;  // left from an earlier run
    run.state.bytesTotal = 77.0;
    // A verdict decided at once must neither start a thread nor read data.
    run.ForbidWorker();
    run.ForbidReading();

    EXPECT_EQ(run.Start(), StartResult::Decided);

    EXPECT_EQ(ShotsOf(run.port), (Shots{{OutcomeNone, ""},
                                        {OutcomeNone, kStartLine},
                                        {c.outcome, kStartLine + c.verdict + kCompleted}}));
    EXPECT_TRUE(run.port.Stages().empty());
    EXPECT_FALSE(run.state.running.load());
    EXPECT_EQ(run.state.bytesCompared.load(), 0.0);
    EXPECT_EQ(run.state.bytesTotal.load(), c.bytesTotal);
  }
}

// file1 is 0.7 s past kSomeTime and file2 is shifted by whole seconds. With the automatic window,
// vfat treats a 1 s gap as the same time and a 2 s gap as different, while ext4 treats even 1 s as
// different; a window that is given explicitly applies whatever the file system type.
TEST_F(VerifyRun, SingleFileTimesFollowTheFatRuleOrTheWindowGiven) {
  struct Case {
    const char* name;
    const char* type;     // of every device
    // TimeRule::kAutomatic lets the file system type choose the window; any other value is a
    // number of seconds.
    std::int64_t window;  // TimeRule::kAutomatic or seconds
    time_t secondLater;
    bool same;
  };
  constexpr std::int64_t kAuto = TimeRule::kAutomatic;
  const Case cases[] = {
      {"vfat, 1 s earlier", "vfat", kAuto, -1, true},
      {"vfat, 2 s later", "vfat", kAuto, 2, false},
      {"ext4, 1 s later", "ext4", kAuto, 1, false},
      {"window 0 on vfat, 1 s later", "vfat", 0, 1, false},
      {"window 5 on ext4, 5 s earlier", "ext4", 5, -5, true},
  };
  const std::string kTimes = "The files have different MODIFIED TIMES!\r\n";
  const std::string kSame = "The files have the same SIZE and MODIFIED TIMES!.\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.file1 = dir.WriteFile("first", "abc");
    run.state.file2 = dir.WriteFile("second", "abc");
    test::SetModifiedTimeNs(run.state.file1, kSomeTime, 700000000);
    test::SetModifiedTime(run.state.file2, kSomeTime + c.secondLater);
    run.state.modifiedTimes.SetWindow(c.window);
    // Every device reports the case's type, so both files are judged by the same rule.
    run.platform.fileSystemType = [type = std::string(c.type)](std::uint64_t) { return type; };
    run.ForbidWorker();

    EXPECT_EQ(run.Start(), StartResult::Decided);

    EXPECT_EQ(run.state.log.Text(), kStartLine + (c.same ? kSame : kTimes) + kCompleted);
    EXPECT_EQ(run.state.log.outcome(), c.same ? OutcomeMatch : OutcomeDifferences);
  }
}

// Each difference found is also told to the port as one finding, and that finding names the second
// file.
TEST_F(VerifyRun, SingleFileVerdictsThatDifferAreToldToThePortAsFindingsOfTheSecondFile) {
  using Noted = RecordingPort::Noted;
  struct Case {
    const char* name;
    int checkData;
    std::string content2;
    time_t time2;
    // Each expected finding has an empty path, filled with file2 once the files exist.
    std::vector<Noted> told;  // the path is filled in below
  };
  // "the same data" has different times and Check Data on: equal bytes win, so differing times
  // alone give no finding.
  const Case cases[] = {
      {"sizes differ", 0, "abcd", kSomeTime, {{FindingKind::Size, false, ""}}},
      {"times differ", 0, "abc", kSomeTime + 9, {{FindingKind::Time, false, ""}}},
      {"data differ", 1, "abd", kSomeTime, {{FindingKind::Data, false, ""}}},
      {"the same", 0, "abc", kSomeTime, {}},
      {"the same data", 1, "abc", kSomeTime + 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = c.checkData;
    run.state.file1 = dir.WriteFile("first", "abc");
    run.state.file2 = dir.WriteFile("second", c.content2);
    test::SetModifiedTime(run.state.file1, kSomeTime);
    test::SetModifiedTime(run.state.file2, c.time2);
    // A verdict from size or time returns Decided, while a data comparison returns Started;
    // WaitForRun then covers both before the findings are read.
    StartResult result = run.Start();
    ASSERT_TRUE(result == StartResult::Decided || result == StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state));
    std::vector<Noted> told = c.told;
    for (Noted& noted : told) noted.path = run.state.file2;
    EXPECT_EQ(run.port.Findings(), told);
  }
}

// A link given as a path is followed, so the size and time compared are those of the file it leads
// to.
TEST_F(VerifyRun, SingleFilesBehindLinksAreJudgedByTheFilesTheyLeadTo) {
  TwoFiles("abc", "abc");
  const std::string link = dir / "link-to-first-with-a-long-name";
  ASSERT_EQ(symlink(state.file1.c_str(), link.c_str()), 0);
  // The link's long name gives it a size of its own far from 3 bytes, and its own time is an hour
  // earlier, so a result taken from the link itself would differ.
  test::SetModifiedTime(link, kSomeTime - 3600);  // the link's own time and size differ
  state.file1 = link;
  ForbidWorker();

  EXPECT_EQ(Start(), StartResult::Decided);

  EXPECT_EQ(state.log.Text(),
            kStartLine + "The files have the same SIZE and MODIFIED TIMES!.\r\n" + kCompleted);
  // 3 bytes is the size of the target; the link's own size would be the length of the path it
  // holds.
  EXPECT_EQ(state.bytesTotal.load(), 3.0);
}

// Sparse files reach these sizes without writing data. Cut to 32 bits, 4 GiB + 1 against 4 GiB + 2
// would become 1 against 2, and 4 GiB + 1 against 1 byte would become 1 against 1 and look equal.
TEST_F(VerifyRun, SizesBeyondFourGiBAreNotCutTo32Bits) {
  struct Case {
    const char* name;
    int checkData;
    std::int64_t size1, size2;
    std::string verdict;
  };
  const Case cases[] = {
      {"4 GiB + 1 against 4 GiB + 2", 0, 4 * kGiB + 1, 4 * kGiB + 2,
       "The files have different SIZES!\r\n"},
      {"4 GiB + 1 against 4 GiB + 2, Check Data on", 1, 4 * kGiB + 1, 4 * kGiB + 2,
       "The files have different SIZES!\r\n"},
      {"4 GiB + 1 against 1 byte", 0, 4 * kGiB + 1, 1, "The files have different SIZES!\r\n"},
      {"4 GiB + 1 against 1 byte, Check Data on", 1, 4 * kGiB + 1, 1,
       "The files have different SIZES!\r\n"},
      {"5 GiB pair", 0, 5 * kGiB, 5 * kGiB,
       "The files have the same SIZE and MODIFIED TIMES!.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = c.checkData;
    // MakeSparseFile returns the path it made, so it can be stored in the state directly.
    run.state.file1 = test::MakeSparseFile(dir / "first", c.size1);
    run.state.file2 = test::MakeSparseFile(dir / "second", c.size2);
    test::SetModifiedTime(run.state.file1, kSomeTime);
    test::SetModifiedTime(run.state.file2, kSomeTime);
    run.ForbidWorker();
    run.ForbidReading();

    EXPECT_EQ(run.Start(), StartResult::Decided);

    EXPECT_EQ(run.state.log.Text(), kStartLine + c.verdict + kCompleted);
    // Only the equal pair reaches the point where bytesTotal is set to its size: 5 GiB is
    // 5,368,709,120 bytes, which does not fit in 32 bits.
    if (c.size1 == c.size2) {
      EXPECT_EQ(run.state.bytesTotal.load(), static_cast<double>(c.size1));
    }
  }
}

// Start must compute the full 64-bit size of the pair and store it as bytesTotal before the worker
// does anything.
TEST_F(VerifyRun, BytesTotalHoldsTheRealSizeOfAFiveGiBPairBeforeTheWorkerRuns) {
  state.checkData = true;
  state.file1 = test::MakeSparseFile(dir / "first", 5 * kGiB);
  state.file2 = test::MakeSparseFile(dir / "second", 5 * kGiB);
  std::function<void()> worker;
  // The body is kept instead of run, so the state can be inspected between Start and the worker's
  // first step.
  platform.startThread = [&](std::function<void()> body) { worker = std::move(body); };

  ASSERT_EQ(Start(), StartResult::Started);

  EXPECT_EQ(state.bytesTotal.load(), static_cast<double>(5 * kGiB));
  EXPECT_EQ(state.bytesCompared.load(), 0.0);
  EXPECT_TRUE(state.running.load());
  // Stop it before its first block, then let it run here: it ends after one block pair.
  StopVerify(state, port);
  ASSERT_TRUE(worker);
  // Runs the worker on the test thread; it was asked to stop, yet it still writes its "checking
  // data" line and compares one block pair before it sees the flag.
  worker();
  EXPECT_FALSE(state.running.load());
  // The stop line comes before the worker's line, because the stop happened before the worker ran.
  EXPECT_EQ(state.log.Text(), kStartLine + kStopLine + kCheckingData);
  EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(kBlock));
  EXPECT_EQ(state.bytesTotal.load(), static_cast<double>(5 * kGiB));
}

// ---------------------------------------------------------------------------------------
// Single-file data runs

TEST_F(VerifyRun, SingleFileDataRunWritesItsLinesInOrderAndClearsRunningAtTheEnd) {
  // 3 * 51200 + 5 = 153,605 bytes: three full blocks and a 5-byte tail, so the last read is a
  // short one.
  constexpr std::int64_t kSize = 3 * kBlock + 5;
  std::string content(kSize, '\0');
  // i * 7 + 1 varies the byte values, so no block is a plain fill of one value.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
  std::string lastByteDiffers = content;
  // Inverts every bit of the last byte, so the only difference lies in the short tail read.
  lastByteDiffers.back() = static_cast<char>(~lastByteDiffers.back());
  struct Case {
    const char* name;
    std::string content1, content2;
    time_t time2;
    Outcome outcome;
    std::string verdict;
    double total, compared;
  };
  // "identical, times differ" still matches, because with Check Data on the bytes decide; "both
  // empty" compares nothing and has a total of 0.
  const Case cases[] = {
      {"identical", content, content, kSomeTime, OutcomeMatch, kSameData, kSize, kSize},
      {"identical, times differ", content, content, kSomeTime + 5, OutcomeMatch, kSameData, kSize,
       kSize},
      {"last byte differs", content, lastByteDiffers, kSomeTime, OutcomeDifferences, kNotSameData,
       kSize, kSize},
      {"both empty", "", "", kSomeTime, OutcomeMatch, kSameData, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = true;
    run.state.file1 = dir.WriteFile("first", c.content1);
    run.state.file2 = dir.WriteFile("second", c.content2);
    test::SetModifiedTime(run.state.file1, kSomeTime);
    test::SetModifiedTime(run.state.file2, c.time2);

    EXPECT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state));

    const std::string log = kStartLine + kCheckingData + c.verdict + kCompleted;
    // Four shows: cleared, start line, the worker's "checking data" line with no outcome yet, then
    // the verdict with its outcome.
    EXPECT_EQ(ShotsOf(run.port), (Shots{{OutcomeNone, ""},
                                        {OutcomeNone, kStartLine},
                                        {OutcomeNone, kStartLine + kCheckingData},
                                        {c.outcome, log}}));
    // The data stage is told once, by Start on the thread that starts the run; the end stage is
    // told by the worker.
    EXPECT_EQ(run.port.StageKinds(), (std::vector<RunStage>{RunStage::Data, RunStage::Ended}));
    EXPECT_EQ(run.port.StagesOnMaker(), (std::vector<bool>{true, false}))
        << "the data stage comes from the start, the end from the worker";
    EXPECT_EQ(run.port.Stages().front().bytesTotal, c.total);
    EXPECT_FALSE(run.port.Stages().back().stopped);
    // The port was told the whole log text, line for line as it stands at the end.
    EXPECT_EQ(run.port.Told(), log);
    EXPECT_EQ(run.state.bytesTotal.load(), c.total);
    EXPECT_EQ(run.state.bytesCompared.load(), c.compared);
  }
}

// By the time the thread starts, the first stage has been told, `running` is set, the abort flag
// is cleared and the byte counters are reset.
TEST_F(VerifyRun, StartSequenceTellsTheFirstStageAndSetsRunningBeforeTheWorker) {
  // What the state and the port held at the moment the thread was started, captured inside the
  // hook.
  struct Snapshot {
    std::vector<RunStage> stages;
    bool running, abortRequested;
    double total, compared;
  };
  struct Case {
    const char* name;
    Mode mode;
    double total;
    std::vector<RunStage> stages;  // of the whole run
  };
  const Case cases[] = {
      {"single file", Mode::SingleFile, 5.0, {RunStage::Data, RunStage::Ended}},
      {"folders", Mode::Folder, 1.0, {RunStage::Walk, RunStage::Data, RunStage::Ended}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    ReadyToCompare(run, c.mode);
    // Leftovers of an earlier stopped run; Start must clear the flag and the counters before the
    // thread begins, or the new worker would stop at once.
    run.state.abortRequested = true;  // left from an earlier stop
    run.state.bytesCompared = 33.0;
    run.state.bytesTotal = 77.0;
    Snapshot atStart{};
    int starts = 0;
    run.platform.startThread = [&](std::function<void()> body) {
      ++starts;
      atStart = {run.port.StageKinds(), run.state.running.load(), run.state.abortRequested.load(),
                 run.state.bytesTotal.load(), run.state.bytesCompared.load()};
      // Starts the thread for real after the snapshot, so the run finishes and can be waited for.
      Platform::System().StartThread(std::move(body));
    };

    EXPECT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state));

    EXPECT_EQ(starts, 1);
    EXPECT_EQ(atStart.stages, std::vector<RunStage>{c.stages.front()});
    EXPECT_TRUE(atStart.running);
    EXPECT_FALSE(atStart.abortRequested);
    EXPECT_EQ(run.port.StageKinds(), c.stages);
    EXPECT_FALSE(run.port.Stages().back().stopped);
    // The total at the start is 5 for the five-byte pair in single-file mode and 1 for the folder
    // run.
    EXPECT_EQ(atStart.total, c.total);
    EXPECT_EQ(atStart.compared, 0.0);
    EXPECT_FALSE(run.state.running.load());
    EXPECT_EQ(run.state.log.outcome(), OutcomeMatch);
  }
}

// std::thread throws std::system_error with resource_unavailable_try_again when it cannot create a
// thread; the hook throws the same error.
TEST_F(VerifyRun, AWorkerThatCannotStartLeavesNothingRunningAndSaysSo) {
  struct Case {
    const char* name;
    Mode mode;
  };
  const Case cases[] = {{"single file", Mode::SingleFile}, {"folders", Mode::Folder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    ReadyToCompare(run, c.mode);
    run.platform.startThread = [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };

    EXPECT_EQ(run.Start(), StartResult::NotStarted);

    EXPECT_FALSE(run.state.running.load());
    // Both stages come from the thread that called Start, and the end stage is marked as stopped.
    ASSERT_EQ(run.port.Stages().size(), 2u) << "the first stage, then its end at once";
    EXPECT_EQ(run.port.Stages().back().stage, RunStage::Ended);
    EXPECT_TRUE(run.port.Stages().back().stopped);
    EXPECT_EQ(run.port.StagesOnMaker(), (std::vector<bool>{true, true}));
    EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
    const std::string text = run.state.log.Text();
    // rfind with a start position of 0 only matches at the beginning, so this checks that the text
    // starts with the start line.
    ASSERT_EQ(text.rfind(kStartLine, 0), 0u);
    const std::string line = text.substr(kStartLine.size());
    // Only the words "could not start" are required, in any letter case, and the line must stay a
    // single line ending in CR LF.
    EXPECT_NE(Lower(line).find("could not start"), std::string::npos) << line;
    ASSERT_GE(line.size(), 2u);
    // The first CR LF is the last two characters, so the failure is exactly one line.
    EXPECT_EQ(line.find("\r\n"), line.size() - 2) << "one line: " << line;
    const auto shots = run.port.Shots();
    ASSERT_FALSE(shots.empty());
    EXPECT_EQ(shots.back().text, text);
    // The last show already carries Differences, so the outcome is set before the text is shown.
    EXPECT_EQ(shots.back().outcome, OutcomeDifferences) << "set before shown";
    run.state.running = false;  // no worker exists; lets the context end after a failure
  }
}

TEST_F(VerifyRun, ASecondFileThatCannotBeOpenedIsReportedAsItsFailure) {
  TwoFiles("same bytes", "same bytes");
  // Mode 0 denies reading to everyone but a privileged user, so the open below is tried first to
  // prove that the denial takes effect.
  ASSERT_EQ(chmod(state.file2.c_str(), 0), 0);
  state.checkData = true;
  // Start and the wait both run inside the unprivileged scope, so the worker's open of the second
  // file meets the same denial.
  test::AsUnprivileged([&] {
    int fd = ::open(state.file2.c_str(), O_RDONLY);
    ASSERT_LT(fd, 0) << "the locked file opened: the rights case would prove nothing";
    ASSERT_EQ(errno, EACCES);

    EXPECT_EQ(Start(), StartResult::Started);
    EXPECT_TRUE(test::WaitForRun(state));
  });
  // A second file that cannot be opened is reported with the same line as one that cannot be read.
  EXPECT_EQ(state.log.Text(),
            kStartLine + kCheckingData + "Cannot read second file!\r\n" + kCompleted);
  EXPECT_EQ(state.log.outcome(), OutcomeDifferences);
}

// The pre-flight saw two files of 10 bytes; the second is then rewritten before any data is read,
// and the data pass must report a difference, flagged as a change during the run.
TEST_F(VerifyRun, ASecondFileThatChangesSizeAfterThePreFlightChecksIsNeverTheSame) {
  struct Case {
    const char* name;
    std::string second;  // what the second file holds once the first is opened
  };
  const Case cases[] = {{"cut", "same"}, {"grown", "same bytes and more"}, {"emptied", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = true;
    run.state.file1 = dir.WriteFile("first", "same bytes");
    run.state.file2 = dir.WriteFile("second", "same bytes");
    const std::string first = run.state.file1;
    const std::string second = c.second;
    // The hook rewrites the second file when the first is opened; that open happens after the
    // pre-flight has compared the sizes.
    run.platform.openFile = [&run, first, second](int folderFd, const char* name, int* fd) {
      if (name == first) {
        std::ofstream out(run.state.file2, std::ios::binary | std::ios::trunc);
        out << second;
      }
      return Platform::System().OpenFile(folderFd, name, fd);
    };
    EXPECT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state));
    EXPECT_EQ(run.state.log.Text(), kStartLine + kCheckingData + kNotSameData + kCompleted);
    EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
    // The fourth field is true: the finding says that the second file changed while the run was
    // under way.
    EXPECT_EQ(run.port.Findings(), (std::vector<test::RecordingPort::Noted>{
                                       {FindingKind::Data, false, run.state.file2, true}}));
  }
}

// A failed read names the file whose read failed; when both fail, only the first file is reported.
TEST_F(VerifyRun, AReadErrorInASingleFileRunIsTheFailureOfTheFileThatFailed) {
  struct Case {
    const char* name;
    // A bit mask: bit 1 for the first file and bit 2 for the second, so 3 makes both fail.
    int fails;  // which file's reads fail: 1, 2, or 3 for both
    std::string verdict;
    int side;  // the file that the finding names
  };
  const Case cases[] = {
      {"the first", 1, "Cannot read first file!\r\n", 1},
      {"the second", 2, "Cannot read second file!\r\n", 2},
      {"both: the first read first", 3, "Cannot read first file!\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = true;
    run.state.file1 = dir.WriteFile("first", "same bytes");
    run.state.file2 = dir.WriteFile("second", "same bytes");
    // Descriptors opened for a failing side; every read on them fails. The mutex guards the set,
    // because opens and reads may come from the worker and from the thread that reads ahead.
    std::set<int> failing;
    std::mutex mutex;
    run.platform.openFile = [&, paths = std::vector{run.state.file1, run.state.file2}](
                                int folderFd, const char* name, int* fd) {
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      for (int side : {1, 2})
        if (err == 0 && (c.fails & side) && name == paths[side - 1]) {
          std::lock_guard lock(mutex);
          failing.insert(*fd);
        }
      return err;
    };
    run.platform.read = [&](int fd, void* buffer, std::size_t size) -> long {
      {
        std::lock_guard lock(mutex);
        if (failing.contains(fd)) {
          // Sets errno to EIO and returns -1, as read(2) does when it fails.
          errno = EIO;
          return -1;
        }
      }
      return Platform::System().Read(fd, buffer, size);
    };
    EXPECT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state));
    EXPECT_EQ(run.state.log.Text(), kStartLine + kCheckingData + c.verdict + kCompleted);
    EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
    EXPECT_EQ(run.port.Findings(),
              (std::vector<test::RecordingPort::Noted>{
                  {FindingKind::Error, false, c.side == 1 ? run.state.file1 : run.state.file2}}));
  }
}

// Special files are read like data without hanging the run: FIFOs with no writer, and /dev/zero,
// which never ends. No bytes are counted for them, and the WaitForRun limit is cut to 10 s.
TEST_F(VerifyRun, SpecialFilesInASingleFileDataRunNeverHangIt) {
  ASSERT_EQ(mkfifo((dir / "fifo1").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "fifo2").c_str(), 0644), 0);
  // Links to the devices give a second path to the same device, so a device can be compared with
  // itself.
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null").c_str()), 0);
  // (Folders are refused before any run: see the pre-flight table; files of different kinds
  // are decided before it, see the kinds table.)
  struct Case {
    const char* name;
    std::string first, second;
    Outcome outcome;
    std::string verdict;
  };
  const Case cases[] = {
      {"two FIFOs", dir / "fifo1", dir / "fifo2", OutcomeMatch, kSameData},
      {"/dev/null against /dev/null", "/dev/null", dir / "null", OutcomeMatch, kSameData},
      {"/dev/zero against /dev/zero", "/dev/zero", dir / "zero", OutcomeMatch, kSameData},
      {"/dev/zero against /dev/null", "/dev/zero", "/dev/null", OutcomeDifferences, kNotSameData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = true;
    run.state.file1 = c.first;
    run.state.file2 = c.second;
    // Two different FIFOs ask nothing, and the answer is not used for them.
    run.port.answer = true;  // a device against a link to it is one file: asked, answered yes

    EXPECT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run.state, 10.0)) << "the run hangs on a special file";

    EXPECT_EQ(run.state.log.Text(), kStartLine + kCheckingData + c.verdict + kCompleted);
    EXPECT_EQ(run.state.log.outcome(), c.outcome);
    // bytesCompared stays 0 for special files, even for /dev/zero, which supplies bytes on every
    // read.
    EXPECT_EQ(run.state.bytesCompared.load(), 0.0);
  }
}

// ---------------------------------------------------------------------------------------
// The worker's outcome and closing lines

TEST_F(VerifyRun, WorkerNeverReplacesDifferencesWithMatch) {
  // A worker run directly on the test thread keeps an outcome of Differences set earlier, even
  // when everything it then compares is equal.
  dir.WriteFile("a/file", "same");
  dir.WriteFile("b/file", "same");
  struct Case {
    const char* name;
    Mode mode;
    std::string log;
  };
  const Case cases[] = {
      {"single file", Mode::SingleFile, kCheckingData + kSameData + kCompleted},
      {"folders", Mode::Folder, kCheckingSizes + kCheckingData + kCompleted},  // no summary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.mode = c.mode;
    run.state.checkData = true;
    run.state.file1 = dir / "a/file";
    run.state.file2 = dir / "b/file";
    run.state.folder1 = dir / "a";
    run.state.folder2 = dir / "b";
    // Marks Differences before the worker runs, as if an earlier step had found one.
    run.state.log.MarkDifferences();  // a difference reported earlier in the run
    // Set by hand as Start would set it; the worker must clear it at the end.
    run.state.running = true;

    VerifyWorker(run.state, run.port);

    EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
    EXPECT_EQ(run.state.log.Text(), c.log);
    EXPECT_FALSE(run.state.running.load());
  }
}

// ---------------------------------------------------------------------------------------
// Stopping

TEST_F(VerifyRun, StopAppendsTheStopLineRaisesTheFlagAndLeavesTheOutcome) {
  // Stop appends its line and shows the log, and raises the abort flag, but never changes the
  // outcome.
  for (Outcome outcome : {OutcomeNone, OutcomeDifferences}) {
    SCOPED_TRACE(outcome);
    Context run;
    // AppendLog also shows the log, so a show exists from before the stop.
    AppendLog(run.state, run.port, "earlier\r\n");
    if (outcome == OutcomeDifferences) run.state.log.MarkDifferences();

    StopVerify(run.state, run.port);

    EXPECT_EQ(run.state.log.Text(), "earlier\r\n" + kStopLine);
    EXPECT_TRUE(run.state.abortRequested.load());
    EXPECT_EQ(run.state.log.outcome(), outcome);
    EXPECT_EQ(run.port.Shown().back(), "earlier\r\n" + kStopLine);
  }
}

// AbortOnClose only raises the flag: the log is not written, the box is not shown again, and no
// outcome is set.
TEST_F(VerifyRun, ClosingTheWindowRaisesTheFlagWithoutALine) {
  AppendLog(state, port, "earlier\r\n");
  const size_t shows = port.Shown().size();
  AbortOnClose(state);
  EXPECT_TRUE(state.abortRequested.load());
  EXPECT_EQ(state.log.Text(), "earlier\r\n");
  EXPECT_EQ(port.Shown().size(), shows);
  EXPECT_EQ(state.log.outcome(), OutcomeNone);
}

// Stop writes its line; closing the window writes none. Either ends a long comparison
// after the block pair in hand, deciding nothing.
TEST_F(VerifyRun, StoppingALongSingleFileComparisonEndsItAfterTheBlockInHand) {
  struct Case {
    const char* name;
    // A plain function pointer; the captureless lambda converts to it, adapting AbortOnClose to
    // the same shape as StopVerify.
    void (*stop)(VerifyState&, WindowPort&);
    std::string log;
  };
  const Case cases[] = {
      {"the Stop command", StopVerify, kStartLine + kCheckingData + kStopLine},
      {"closing the window", [](VerifyState& state, WindowPort&) { AbortOnClose(state); },
       kStartLine + kCheckingData},
  };
  // 2 GiB sparse files, made once for both cases: a run over them cannot end before the stop
  // arrives.
  const std::string first = test::MakeSparseFile(dir / "first", 2 * kGiB);
  const std::string second = test::MakeSparseFile(dir / "second", 2 * kGiB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.checkData = true;
    run.state.file1 = first;
    run.state.file2 = second;
    run.HoldFirstRead();

    // The sequence is: wait until the worker is held in its first read, stop, then release. The
    // stop lands while that read is held, so exactly one block pair is compared.
    ASSERT_EQ(run.Start(), StartResult::Started);
    ASSERT_TRUE(run.gate.WaitArrived()) << "the worker never read";
    c.stop(run.state, run.port);
    run.gate.Release();
    ASSERT_TRUE(test::WaitForRun(run.state));

    EXPECT_EQ(run.state.log.Text(), c.log);
    EXPECT_EQ(run.state.log.outcome(), OutcomeNone) << "a stopped run decides nothing";
    EXPECT_EQ(run.state.bytesCompared.load(), static_cast<double>(kBlock))
        << "one block pair, then the stop";
    EXPECT_EQ(run.port.StageKinds(), (std::vector<RunStage>{RunStage::Data, RunStage::Ended}));
    EXPECT_TRUE(run.port.Stages().back().stopped);
    // The flag stays raised after the run ends; it is cleared only by the next Start.
    EXPECT_TRUE(run.state.abortRequested.load());
  }
}

TEST_F(VerifyRun, StopDuringAFolderDataPassKeepsTheDifferencesFoundAndWritesNoSummary) {
  // The small pair differs in size (3 bytes against 4), which the size pass reports before the
  // data pass starts on the 2 GiB pair.
  dir.WriteFile("a/small", "abc");
  dir.WriteFile("b/small", "abcd");
  dir.MakeFolder("a");
  dir.MakeFolder("b");
  test::MakeSparseFile(dir / "a/big", 2 * kGiB);
  test::MakeSparseFile(dir / "b/big", 2 * kGiB);
  state.mode = Mode::Folder;
  state.checkData = true;
  state.folder1 = dir / "a";
  state.folder2 = dir / "b";
  HoldFirstRead();

  ASSERT_EQ(Start(), StartResult::Started);
  ASSERT_TRUE(gate.WaitArrived()) << "the worker never read";
  StopVerify(state, port);
  gate.Release();
  ASSERT_TRUE(test::WaitForRun(state));

  // The size difference names the file under the second folder, and the stop line ends the log
  // without a summary.
  EXPECT_EQ(state.log.Text(), kStartLine + kCheckingSizes +
                                  "The following file does not have the same SIZE:\r\n  " +
                                  (dir / "b/small") + "\r\n" + kCheckingData + kStopLine);
  // The difference found before the stop is kept as the outcome.
  EXPECT_EQ(state.log.outcome(), OutcomeDifferences);
}

// ---------------------------------------------------------------------------------------
// One folder or file under two names, dead mounts, kinds, copies that change while read

// Every spelling of one folder or one file asks the question of the same path, as the same
// spelling twice does; a path that leads elsewhere, or nowhere, asks nothing.
TEST_F(VerifyRun, TwoSpellingsOfOneFolderOrFileAskAsTheSamePathDoes) {
  // A folder with a subfolder, so that "sub/.." leads back to it, and two files with equal
  // contents as a pair that is not one file.
  const std::string folder = dir.MakeFolder("photos");
  dir.MakeFolder("photos/sub");
  const std::string other = dir.MakeFolder("other");
  const std::string file = dir.WriteFile("a.jpg", "jpeg");
  const std::string copy = dir.WriteFile("b.jpg", "jpeg");
  ASSERT_EQ(symlink(folder.c_str(), (dir / "link-to-photos").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir / "link-to-a.jpg").c_str()), 0);
  // A hard link is a second name for the same inode, with nothing to follow.
  ASSERT_EQ(link(file.c_str(), (dir / "hard-link-to-a.jpg").c_str()), 0);
  const std::string folderQuestion =
      "The selected folders are the same folder.\n\n"
      "Data will be compared with the same data! \n\nContinue anyway?";
  const std::string fileQuestion =
      "The selected files are the same file.\n\n"
      "Data will be compared with the same data! \n\nContinue anyway?";
  struct Case {
    const char* name;
    Mode mode;
    std::string path1, path2;
    bool asks;
    // A bind mount, as the platform tells it: path2's status is path1's device and inode.
    bool boundOver = false;
  };
  const Case cases[] = {
      {"a folder and itself with a trailing slash", Mode::Folder, folder, folder + "/", true},
      {"a folder and a link to it", Mode::Folder, folder, dir / "link-to-photos", true},
      {"a folder and sub/.. beneath it", Mode::Folder, folder, folder + "/sub/..", true},
      {"a folder and a bind mount of it", Mode::Folder, folder, other, true, true},
      {"two folders", Mode::Folder, folder, other, false},
      {"a folder and a path that leads nowhere", Mode::Folder, folder, dir / "nowhere", false},
      {"a file and a link to it", Mode::SingleFile, file, dir / "link-to-a.jpg", true},
      {"a file and a hard link to it", Mode::SingleFile, file, dir / "hard-link-to-a.jpg", true},
      {"a file and itself through its folder's ..", Mode::SingleFile, file, folder + "/../a.jpg",
       true},
      {"a file and a bind mount of it", Mode::SingleFile, file, copy, true, true},
      {"two files alike", Mode::SingleFile, file, copy, false},
  };
  for (const Case& c : cases) {
    for (bool answer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (answer ? ", answered yes" : ", answered no"));
      Context run;
      run.state.mode = c.mode;
      const bool folders = c.mode == Mode::Folder;
      (folders ? run.state.folder1 : run.state.file1) = c.path1;
      (folders ? run.state.folder2 : run.state.file2) = c.path2;
      run.port.answer = answer;
      // The hook gives path2 the device and inode of path1, read with links followed, so the start
      // takes the two paths to be one.
      if (c.boundOver)
        run.platform.stat = [&c](int folderFd, const char* name, bool followLinks,
                                 FileStatus* out) {
          const int err = Platform::System().Stat(folderFd, name, followLinks, out);
          FileStatus bound;
          if (err == 0 && name == c.path2 &&
              Platform::System().Stat(kCurrentFolder, c.path1.c_str(), true, &bound) == 0) {
            out->device = bound.device;
            out->inode = bound.inode;
          }
          return err;
        };

      const StartResult result = run.Start();
      // Short-circuit: single-file cases skip the wait, while folder cases may have started a
      // worker and must wait before the log is read.
      ASSERT_TRUE(!folders || test::WaitForRun(run.state));

      EXPECT_EQ(run.port.Questions(),
                c.asks ? std::vector<std::string>{folders ? folderQuestion : fileQuestion}
                       : std::vector<std::string>{});
      // Only a question answered "no" declines; every other start at least writes the start line.
      if (c.asks && !answer) {
        EXPECT_EQ(result, StartResult::Declined);
        EXPECT_EQ(run.state.log.Text(), "");
        EXPECT_EQ(run.state.log.outcome(), OutcomeNone);
      } else {
        EXPECT_NE(result, StartResult::Declined);
        EXPECT_TRUE(run.state.log.Text().starts_with(kStartLine));
      }
    }
  }
}

// A path whose mount's server died, or behind a folder that may not be searched, is not
// one that does not exist: the pre-flight says what the system said.
TEST_F(VerifyRun, APathThatCannotBeReachedIsNamedAsSuchNotAsMissing) {
  // A failure that is not ENOENT, such as ENOTCONN or EACCES, gives "cannot be read:" with the
  // system's text for the error; only ENOENT gives "does not exist".
  const std::string folder1 = dir.MakeFolder("folder1");
  const std::string folder2 = dir.MakeFolder("folder2");
  const std::string file1 = dir.WriteFile("file1", "abc");
  // The path does not exist; the stat hook alone decides which error it reports.
  const std::string dead = dir / "mnt";  // stands for a FUSE mount whose server died
  struct Case {
    const char* name;
    Mode mode;
    std::string path1, path2;
    int err;
    std::string message;
  };
  const Case cases[] = {
      {"second folder on a dead mount", Mode::Folder, folder1, dead, ENOTCONN,
       "The second folder cannot be read: Transport endpoint is not connected!\r\nVerify "
       "aborted."},
      {"first folder on a dead mount", Mode::Folder, dead, folder2, ENOTCONN,
       "The first folder cannot be read: Transport endpoint is not connected!\r\nVerify "
       "aborted."},
      {"first folder not searchable", Mode::Folder, dead, folder2, EACCES,
       "The first folder cannot be read: Permission denied!\r\nVerify aborted."},
      {"a folder that really is not there", Mode::Folder, folder1, dead, ENOENT,
       "The second folder does not exist!\r\nVerify aborted."},
      {"second file on a dead mount", Mode::SingleFile, file1, dead, ENOTCONN,
       "The second file cannot be read: Transport endpoint is not connected!\r\nVerify "
       "aborted."},
      {"first file on a dead mount", Mode::SingleFile, dead, file1, ENOTCONN,
       "The first file cannot be read: Transport endpoint is not connected!\r\nVerify "
       "aborted."},
      {"a file that really is not there", Mode::SingleFile, file1, dead, ENOENT,
       "The second file does not exist!\r\nVerify aborted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context run;
    run.state.mode = c.mode;
    const bool folders = c.mode == Mode::Folder;
    (folders ? run.state.folder1 : run.state.file1) = c.path1;
    (folders ? run.state.folder2 : run.state.file2) = c.path2;
    // `dead` is not there, so its existence test fails as it does on a dead mount; its
    // status says why.
    run.platform.stat = [&c, dead](int folderFd, const char* name, bool followLinks,
                                   FileStatus* out) {
      // Returns the case's error number without touching `out`; other paths go to the real stat.
      if (name == dead) return c.err;
      return Platform::System().Stat(folderFd, name, followLinks, out);
    };
    run.ForbidWorker();

    // Each case refuses before any thread starts and marks the outcome as Differences.
    EXPECT_EQ(run.Start(), StartResult::Refused);
    EXPECT_EQ(run.state.log.Text(), kStartLine + c.message);
    EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
  }
}

// Two single files of different kinds are no pair, as in a folder run: decided at once,
// with Check Data on or off, whatever their sizes and times say; no byte is read.
TEST_F(VerifyRun, SingleFilesOfDifferentKindsAreDecidedAtOnce) {
  // Two regular files, one empty and one of five bytes, and two FIFOs; the empty file and the
  // FIFOs get the same time, so the kind is the only difference between them.
  const std::string empty = dir.WriteFile("empty", "");
  const std::string five = dir.WriteFile("five", "12345");
  const std::string fifo = dir / "fifo";
  const std::string fifo2 = dir / "fifo2";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(fifo2.c_str(), 0644), 0);
  for (const std::string& path : {empty, fifo, fifo2}) test::SetModifiedTime(path, kSomeTime);
  // A socket and two device files, as the platform tells them (made for real, they need
  // a listening process or root).
  const std::string socket = dir.WriteFile("socket", "");
  const std::string charDevice = dir.WriteFile("char", "");
  const std::string blockDevice = dir.WriteFile("block", "");
  struct Case {
    const char* name;
    std::string first, second;
    bool differ;
  };
  const Case cases[] = {
      {"an empty file against a FIFO of the same time", empty, fifo, true},
      {"a FIFO against a socket", fifo, socket, true},
      {"a character device against a block device of the same numbers", charDevice, blockDevice,
       true},
      {"a file of five bytes against a FIFO", five, fifo, true},
      {"two FIFOs", fifo, fifo2, false},
  };
  for (const Case& c : cases) {
    for (int checkData : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (checkData ? ", Check Data on" : ", Check Data off"));
      Context run;
      run.state.checkData = checkData;
      run.state.file1 = c.first;
      run.state.file2 = c.second;
      // For the three faked paths, the mode is set to the faked type with 0644, the device numbers
      // to 8 and 1, and the time to kSomeTime, so every fake agrees on everything but its kind.
      run.platform.stat = [&](int folderFd, const char* name, bool followLinks, FileStatus* out) {
        const int err = Platform::System().Stat(folderFd, name, followLinks, out);
        const std::uint32_t type = name == socket        ? S_IFSOCK
                                   : name == charDevice  ? S_IFCHR
                                   : name == blockDevice ? S_IFBLK
                                                         : 0;
        if (err == 0 && type != 0) {
          out->mode = type | 0644;
          // Both devices report the same device numbers, so only the character or block type sets
          // them apart.
          out->specialDevice = makedev(8, 1);
          out->mtime = kSomeTime;
        }
        return err;
      };
      // Only the pairs of different kinds must be decided without a thread or a read; two FIFOs
      // with Check Data on may go through a data pass.
      if (c.differ) {
        run.ForbidWorker();
        run.ForbidReading();
      }

      const StartResult result = run.Start();
      ASSERT_TRUE(test::WaitForRun(run.state, 10.0));

      if (c.differ) {
        EXPECT_EQ(result, StartResult::Decided);
        EXPECT_EQ(run.state.log.Text(),
                  kStartLine + "The files are of different KINDS!\r\n" + kCompleted);
        EXPECT_EQ(run.state.log.outcome(), OutcomeDifferences);
        // The finding of kind Kind names the second file.
        EXPECT_EQ(run.port.Findings(),
                  (std::vector<test::RecordingPort::Noted>{{FindingKind::Kind, false, c.second}}));
      } else {
        // Two FIFOs count as a pair of the same kind and match whether or not Check Data is on.
        EXPECT_EQ(run.state.log.outcome(), OutcomeMatch) << run.state.log.Text();
      }
    }
  }
}

// A port that keeps each finding's position and whether the copy changed during the run.
class DetailPort : public test::RecordingPort {
 public:
  using RecordingPort::RecordingPort;
  // Records the finding through the base class as before, then its first difference and whether
  // the file changed during the run, under this class's own mutex because findings may come from
  // the worker's thread.
  void NoteFinding(const kelvara::Finding& finding) override {
    RecordingPort::NoteFinding(finding);
    std::lock_guard lock(mutex_);
    details_.emplace_back(finding.firstDifference, finding.changedDuringRun);
  }
  // Returns a copy taken under the lock, so the caller never reads the list while the worker adds
  // to it.
  std::vector<std::pair<std::int64_t, bool>> Details() {
    std::lock_guard lock(mutex_);
    return details_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::int64_t, bool>> details_;
};

// A second file cut or grown while its data is read is reported as changed during the run,
// with where the shorter one ended.
TEST_F(VerifyRun, ASecondFileCutOrGrownWhileItsDataIsReadSaysWhereAndThatItChanged) {
  // 20 blocks of 51200 bytes is 1,024,000 bytes, and kSize is 5,120,123: five chunks and a
  // 123-byte tail.
  constexpr std::int64_t kChunk = 20 * kBlock;
  constexpr std::int64_t kSize = 5 * kChunk + 123;
  struct Case {
    const char* name;
    std::int64_t newSize;
    std::int64_t offset;  // where the shorter file ends
  };
  // The offset is where the shorter file ends: a second file cut to 2 chunks ends at 2,048,000; a
  // grown one is longer, so the first file's size, kSize, is where they part.
  const Case cases[] = {
      {"cut to two chunks", 2 * kChunk, 2 * kChunk},
      {"cut inside its last chunk", kSize - 100, kSize - 100},
      {"grown", kSize + 2 * kChunk, kSize},
      {"grown by a byte", kSize + 1, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand instead of a Context, so the port can be a DetailPort; the state is declared
    // before the port that is built from it.
    test::HookPlatform platform;
    VerifyState run;
    DetailPort port(run);
    run.platform = &platform;
    run.checkData = true;
    run.file1 = test::MakeSparseFile(dir / "first", kSize);
    run.file2 = test::MakeSparseFile(dir / "second", kSize);
    test::SetModifiedTime(run.file1, kSomeTime);
    test::SetModifiedTime(run.file2, kSomeTime);
    // Changes the second file to newSize once kChunk bytes of it have been read, after the
    // pre-flight has seen equal sizes.
    test::SizeChangesAfter change(platform, run.file2, kChunk, c.newSize);

    ASSERT_EQ(StartVerify(run, port), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(run));

    // Checks that the change happened, so the result cannot come from a pair that was never
    // changed.
    EXPECT_TRUE(change.Changed());
    EXPECT_EQ(run.log.Text(), kStartLine + kCheckingData + kNotSameData + kCompleted);
    // Exactly one finding: at the shorter file's end, and marked as changed during the run.
    EXPECT_EQ(port.Details(), (std::vector<std::pair<std::int64_t, bool>>{{c.offset, true}}));
  }
}

}  // namespace
}  // namespace kelvara
