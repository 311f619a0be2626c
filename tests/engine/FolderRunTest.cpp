// Whole folder verifications, from StartVerify to the worker's last line: the lines written
// around the passes, how a run with findings ends, what a folder that cannot be listed does
// to a run, and how a stop or an overflowing log ends a run in the middle of a walk.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "checks/FileChecks.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"

namespace kelvara {
namespace {

using namespace test;

// Two trees A and B and a folder verification of A against B.
struct FolderRun : test::TreeFixture {
  explicit FolderRun(bool checkData) {
    state.mode = Mode::Folder;
    state.checkData = checkData;
    state.folder1 = a;
    state.folder2 = b;
  }

  // Makes the same link or FIFO in both trees.
  void BothLink(const std::string& relative, const std::string& target) {
    Link("A", relative, target);
    Link("B", relative, target);
  }
  void BothFifo(const std::string& relative) {
    Fifo("A", relative);
    Fifo("B", relative);
  }

  // Starts the run and waits for its end; `via` stands in for the window when given.
  ::testing::AssertionResult Run(WindowPort* via = nullptr) {
    WindowPort& window = via ? *via : port;
    if (StartVerify(state, window) != StartResult::Started)
      return ::testing::AssertionFailure() << "the run did not start: " << state.log.Text();
    if (!test::WaitForRun(state)) {
      state.abortRequested.store(true);  // let the worker go before the state does
      test::WaitForRun(state);
      return ::testing::AssertionFailure() << "the run did not end";
    }
    return ::testing::AssertionSuccess();
  }
};

// Trees that match in every way that a folder run looks at: files big and empty, hidden and
// oddly named, nested folders, FIFOs, dangling links and a link back to an ancestor.
void BuildMatchingTrees(FolderRun& r) {
  r.Both("top.txt", "top");
  r.Both("empty.txt", "");
  r.Both(".hidden", "hidden");
  r.Both("with space\n\xff\xfe", "odd name");
  r.Both("sub/inner/deep.txt", std::string(200000, 'd'));
  r.BothFifo("sub/pipe");
  r.BothLink("sub/dead", "nowhere");
  r.BothLink("sub/inner/up", "..");
}

// ------------------------------------------------------------------------------------------
// The lines of a run

// A folder whose "cut" is `length` + 1 bytes in the first tree and `length` in the second,
// its first byte changed too with `changed`; with `others`, beside files that are the same.
void BuildCutCopy(FolderRun& r, std::size_t length, bool changed, bool others = true) {
  const std::string original(length + 1, 'o');
  std::string copy = original.substr(0, length);
  if (changed) copy[0] = 'c';
  r.First("d/cut", original);
  r.Second("d/cut", copy);
  if (others)
    for (const char* name : {"d/one", "d/two", "d/three"}) r.Both(name, name);
}

TEST(FolderRun, LogHoldsTheFindingsBetweenTheWorkersLinesAndASummaryOnlyWithoutThem) {
  struct Case {
    const char* name;
    bool checkData;
    std::function<void(FolderRun&)> build;
    std::function<std::string(const FolderRun&)> structure;  // findings before the data pass
    std::function<std::string(const FolderRun&)> data;       // findings of the data pass
  };
  auto none = [](const FolderRun&) { return std::string(); };
  auto empty = [](FolderRun&) {};
  const Case cases[] = {
      {"two empty folders, Check Data off", false, empty, none, none},
      {"two empty folders, Check Data on", true, empty, none, none},
      {"matching trees, Check Data off", false, BuildMatchingTrees, none, none},
      {"matching trees, Check Data on", true, BuildMatchingTrees, none, none},
      {"other time, Check Data on", true,
       [](FolderRun& r) {
         r.First("f", "abc", kStamp);
         r.Second("f", "abc", kStamp + 1);
       },
       none, none},
      {"other bytes, Check Data off", false,
       [](FolderRun& r) {
         r.First("f", "abc");
         r.Second("f", "abd");
       },
       none, none},
      {"missing file, Check Data off", false, [](FolderRun& r) { r.First("f"); },
       [](const FolderRun& r) { return MissingFile(r.b + "/f"); }, none},
      {"missing file, Check Data on", true, [](FolderRun& r) { r.First("f"); },
       [](const FolderRun& r) { return MissingFile(r.b + "/f"); }, none},
      {"extra folder, Check Data on", true, [](FolderRun& r) { r.Second("d/f"); },
       [](const FolderRun& r) { return ExtraFolder(r.b + "/d"); }, none},
      {"other time, Check Data off", false,
       [](FolderRun& r) {
         r.First("d/f", "abc", kStamp);
         r.Second("d/f", "abc", kStamp + 1);
       },
       [](const FolderRun& r) { return TimeDiffers(r.b + "/d/f"); }, none},
      {"other size, Check Data on", true,
       [](FolderRun& r) {
         r.First("d/f", "abc");
         r.Second("d/f", "abcd");
       },
       [](const FolderRun& r) { return SizeDiffers(r.b + "/d/f"); }, none},
      {"other bytes, Check Data on", true,
       [](FolderRun& r) {
         r.First("d/f", "abc");
         r.Second("d/f", "abd");
       },
       none, [](const FolderRun& r) { return DataDiffers(r.b + "/d/f"); }},
      // A cut copy is a SIZE finding only, whatever its first bytes hold: in a folder of
      // several regular files (the quick check of listed pairs), alone in its folder, and
      // one byte past the chunk that a small pair is read in at once.
      {"copy changed and cut, Check Data on", true,
       [](FolderRun& r) { BuildCutCopy(r, 51200, true); },
       [](const FolderRun& r) { return SizeDiffers(r.b + "/d/cut"); }, none},
      {"copy only cut, Check Data on", true, [](FolderRun& r) { BuildCutCopy(r, 51200, false); },
       [](const FolderRun& r) { return SizeDiffers(r.b + "/d/cut"); }, none},
      {"copy changed and cut, alone in its folder, Check Data on", true,
       [](FolderRun& r) { BuildCutCopy(r, 51200, true, false); },
       [](const FolderRun& r) { return SizeDiffers(r.b + "/d/cut"); }, none},
      {"copy changed and cut to a chunk, Check Data on", true,
       [](FolderRun& r) { BuildCutCopy(r, DataBuffers::kChunk, true); },
       [](const FolderRun& r) { return SizeDiffers(r.b + "/d/cut"); }, none},
      {"copy changed and cut to a chunk, alone in its folder, Check Data on", true,
       [](FolderRun& r) { BuildCutCopy(r, DataBuffers::kChunk, true, false); },
       [](const FolderRun& r) { return SizeDiffers(r.b + "/d/cut"); }, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRun r(c.checkData);
    c.build(r);
    test::OutcomeRecordingPort window(r.state);
    ASSERT_TRUE(r.Run(&window));
    const std::string findings = c.structure(r) + c.data(r);
    std::string expected = kStartLine + (c.checkData ? kCheckingSizes : kCheckingTimes);
    expected += c.structure(r);
    if (c.checkData) expected += kCheckingData + c.data(r);
    if (findings.empty()) expected += c.checkData ? kSummaryData : kSummaryTimes;
    expected += kCompleted;
    EXPECT_EQ(r.Log(), expected);
    const Outcome outcome = findings.empty() ? OutcomeMatch : OutcomeDifferences;
    EXPECT_EQ(r.state.log.outcome(), outcome);
    EXPECT_EQ(window.Shown().back(), expected);
    const auto shots = window.Shots();
    ASSERT_GE(shots.size(), 2u);
    EXPECT_EQ(shots[shots.size() - 2].outcome, outcome) << "set before the text showed";
  }
}

// ------------------------------------------------------------------------------------------
// Folders that cannot be listed

TEST(FolderRunListing, FolderWithoutTheRightToListItIsOneErrorAndTheRunIsNotGreen) {
  for (const char* side : {"A", "B"}) {
    SCOPED_TRACE(std::string("no right to list ") + side + "/locked");
    FolderRun r(true);
    r.Both("f", "same");
    r.temp.MakeFolder("A/locked");
    r.temp.MakeFolder("B/locked");
    const std::string locked = r.temp / (std::string(side) + "/locked");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    test::AsUnprivileged([&] {
      DIR* dir = opendir(locked.c_str());
      ASSERT_EQ(dir, nullptr) << "the folder can still be listed";
      ASSERT_EQ(errno, EACCES);
      ASSERT_TRUE(r.Run());
    });
    EXPECT_EQ(r.Log(),
              kStartLine + kCheckingSizes + ListingError(locked) + kCheckingData + kCompleted);
    EXPECT_EQ(r.state.log.outcome(), OutcomeDifferences);
  }
}

// A folder of the second tree that may be searched but not listed: its files are still
// looked up and compared from the first tree, and its listing (for entries the first tree
// lacks) is one error, wherever the walk opens it.
TEST(FolderRunListing, FolderThatMayBeSearchedButNotListedIsComparedAndOneError) {
  for (bool checkData : {false, true}) {
    SCOPED_TRACE(checkData ? "with data" : "without data");
    FolderRun r(checkData);
    r.Both("sub/f", "same");
    r.Both("sub/deeper/g", "same");
    r.First("sub/only-in-a", "a");
    r.First("sub/differs", "one");
    r.Second("sub/differs", "two", test::kStamp + 5);
    const std::string sub = r.b + "/sub";
    ASSERT_EQ(chmod(sub.c_str(), 0311), 0);

    test::AsUnprivileged([&] { ASSERT_TRUE(r.Run()); });
    std::string expected = kStartLine + (checkData ? kCheckingSizes : kCheckingTimes);
    expected += MissingFile(sub + "/only-in-a");
    if (!checkData) expected += TimeDiffers(sub + "/differs");
    expected += ListingError(sub);
    if (checkData) expected += kCheckingData + DataDiffers(sub + "/differs");
    EXPECT_EQ(r.Log(), expected + kCompleted);
    EXPECT_EQ(r.state.log.outcome(), OutcomeDifferences);
  }
}

TEST(FolderRunListing, LockedFolderWithContentsIsReportedOnceAndNeverGreen) {
  FolderRun r(true);
  r.Both("locked/f", "same");
  r.Both("locked/g", "same");
  const std::string locked = r.b + "/locked";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  test::AsUnprivileged([&] {
    ASSERT_EQ(opendir(locked.c_str()), nullptr) << "the folder can still be listed";
    ASSERT_TRUE(r.Run());
  });
  const std::string log = r.Log();
  EXPECT_EQ(CountOf(log, ListingError(locked)), 1u);
  EXPECT_EQ(CountOf(log, "All files and folders"), 0u);
  EXPECT_TRUE(log.ends_with(kCompleted));
  EXPECT_EQ(r.state.log.outcome(), OutcomeDifferences);
}

// Fails the listing of one folder, found by its identity, with an I/O error: either at once
// or at the first entry.
class FailingListingPlatform : public test::FixedClockPlatform {
 public:
  enum class Fail { Open, Read };

  FailingListingPlatform(const std::string& folder, Fail fail) : fail_(fail) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + folder);
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    struct stat st;
    if (fail_ == Fail::Open && fstatat(folderFd, name, &st, 0) == 0 && IsTarget(st)) return EIO;
    return Platform::OpenListing(folderFd, name, out);
  }
  int NextEntry(FolderListing& listing, FolderEntry* out) override {
    struct stat st;
    if (fail_ == Fail::Read && fstat(listing.Fd(), &st) == 0 && IsTarget(st)) return -EIO;
    return Platform::NextEntry(listing, out);
  }

 private:
  bool IsTarget(const struct stat& st) const { return st.st_dev == device_ && st.st_ino == inode_; }
  Fail fail_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

TEST(FolderRunListing, ListingThatFailsWithAnIoErrorIsOneErrorFromTheStructurePass) {
  using Fail = FailingListingPlatform::Fail;
  struct Case {
    const char* name;
    const char* side;
    Fail fail;
  };
  const Case cases[] = {
      {"open fails in the first tree", "A", Fail::Open},
      {"open fails in the second tree", "B", Fail::Open},
      {"reading fails in the first tree", "A", Fail::Read},
      {"reading fails in the second tree", "B", Fail::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRun r(true);
    r.Both("bad/f", "same");
    r.Both("bad/sub/g", "same");
    r.Both("good", "same");
    const std::string bad = r.temp / (std::string(c.side) + "/bad");
    FailingListingPlatform platform(bad, c.fail);
    r.state.platform = &platform;
    ASSERT_TRUE(r.Run());
    EXPECT_EQ(r.Log(),
              kStartLine + kCheckingSizes + ListingError(bad) + kCheckingData + kCompleted);
    EXPECT_EQ(r.state.log.outcome(), OutcomeDifferences);
  }
}

// ------------------------------------------------------------------------------------------
// Stop and overflow in the middle of a walk

TEST(FolderRunStop, StopDeepInTheStructurePassEndsTheRunWithTheStopLineAndListingsClosed) {
  for (std::size_t stopAfter : {0u, 3u}) {
    SCOPED_TRACE("stop after " + std::to_string(stopAfter) + " findings");
    FolderRun r(true);
    const std::string levels = r.SixLevelsWithExtras();
    for (char m = '0'; m <= '9'; ++m) r.First(levels + "m" + m);

    std::string expected = kStartLine + kCheckingSizes;
    const std::vector<std::string> order = test::ListingOrder(r.a + "/" + levels);
    for (std::size_t i = 0; i < stopAfter; ++i)
      expected += MissingFile(r.b + "/" + levels + order[i]);
    expected += kStopLine;

    StoppingPort stopping(r.state, [stopAfter](const std::string& text) {
      return stopAfter == 0 ? text.ends_with(kCheckingSizes)
                            : CountOf(text, "in path 2:") >= stopAfter;
    });
    const int descriptors = test::OpenDescriptorCount();
    ASSERT_TRUE(r.Run(&stopping));
    EXPECT_EQ(r.Log(), expected);
    // A run stopped before any difference leaves the status box uncoloured.
    EXPECT_EQ(r.state.log.outcome(), stopAfter ? OutcomeDifferences : OutcomeNone);
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
  }
}

TEST(FolderRunStop, StopDeepInTheDataPassEndsTheRunWithoutTheCompletionLine) {
  FolderRun r(true);
  const std::string levels = r.SixLevelsWithExtras();
  r.Both("extra");  // the second tree's extras become common files: no structure findings
  for (std::string level = levels; !level.empty(); level.resize(level.rfind('l')))
    r.First(level + "extra");
  for (char m = '0'; m <= '9'; ++m) {
    r.First(levels + "d" + m, "abc");
    r.Second(levels + "d" + m, "abd");
  }

  const std::vector<std::string> order = test::ListingOrder(r.a + "/" + levels);
  std::string expected = kStartLine + kCheckingSizes + kCheckingData;
  std::size_t reported = 0;
  for (const std::string& name : order) {
    if (reported == 2) break;
    if (name[0] != 'd') continue;
    expected += DataDiffers(r.b + "/" + levels + name);
    ++reported;
  }
  expected += kStopLine;

  StoppingPort stopping(
      r.state, [](const std::string& text) { return CountOf(text, "the same DATA:") >= 2; });
  const int descriptors = test::OpenDescriptorCount();
  ASSERT_TRUE(r.Run(&stopping));
  EXPECT_EQ(r.Log(), expected);
  EXPECT_EQ(r.state.log.outcome(), OutcomeDifferences);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

TEST(FolderRunStop, OverflowInTheMiddleOfAWalkEndsTheRunAfterTheLastFindingThatFitted) {
  FolderRun r(true);
  for (int i = 100; i < 300; ++i) r.First("missing-" + std::to_string(i));
  r.Second("extra");
  ASSERT_EQ(r.state.log.Limit(), ResultLog::kWindowLimit);

  // Every finding has the same length, so the count that fits follows from the limit.
  const std::vector<std::string> order = test::ListingOrder(r.a);
  const std::string prefix = kStartLine + kCheckingSizes;
  const std::size_t findingSize = MissingFile(r.b + "/" + order[0]).size();
  const std::size_t fitting = (ResultLog::kWindowLimit - prefix.size()) / findingSize;
  ASSERT_LT(fitting, order.size());
  std::string expected = prefix;
  for (std::size_t i = 0; i < fitting; ++i) expected += MissingFile(r.b + "/" + order[i]);
  expected += kOverflowLine;

  const int descriptors = test::OpenDescriptorCount();
  ASSERT_TRUE(r.Run());
  EXPECT_EQ(r.Log(), expected);
  EXPECT_TRUE(r.state.log.Full());
  EXPECT_TRUE(r.state.abortRequested.load());
  EXPECT_EQ(r.state.log.outcome(), OutcomeDifferences);
  EXPECT_EQ(r.port.Shown().back(), expected);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace kelvara
