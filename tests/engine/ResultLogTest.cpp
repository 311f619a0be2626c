// The result log: the size limit, the overflow line, the outcome's one-way moves.
#include "ResultLog.h"

#include <gtest/gtest.h>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "VerifyRun.h"
#include "VerifyState.h"

namespace kelvara {
namespace {

using namespace test;

struct LogFixture : ::testing::Test {
  test::FixedClockPlatform platform;
  VerifyState state;
  RecordingPort port{state};
  LogFixture() { state.platform = &platform; }
};

TEST_F(LogFixture, AppendShowsTheWholeTextEachTime) {
  AppendLog(state, port, "one\r\n");
  AppendLog(state, port, "two\r\n");
  EXPECT_EQ(port.Shown(), (std::vector<std::string>{"one\r\n", "one\r\ntwo\r\n"}));
}

TEST_F(LogFixture, TextOfExactlyTheLimitIsAcceptedAndAnyMoreOverflows) {
  AppendLog(state, port, std::string(9990, 'a'));
  AppendLog(state, port, std::string(9, 'b'));
  EXPECT_EQ(state.log.Text().size(), 9999u);
  EXPECT_FALSE(state.log.Full());
  EXPECT_FALSE(state.abortRequested.load());

  AppendLog(state, port, "");  // an empty append still fits and shows the text again
  EXPECT_EQ(port.Shown().back().size(), 9999u);
  EXPECT_FALSE(state.log.Full());

  AppendLog(state, port, "c");
  EXPECT_TRUE(state.log.Full());
  EXPECT_TRUE(state.abortRequested.load());
  EXPECT_EQ(state.log.Text(), std::string(9990, 'a') + std::string(9, 'b') + kOverflowLine);
}

TEST_F(LogFixture, RefusedBlockIsDroppedWholeAndLaterAppendsAreIgnored) {
  AppendLog(state, port, std::string(9000, 'a'));
  state.log.MarkDifferences();
  AppendLog(state, port, "REFUSED" + std::string(1000, 'r'));
  const std::string full = std::string(9000, 'a') + kOverflowLine;
  EXPECT_EQ(state.log.Text(), full);
  EXPECT_EQ(state.log.Text().find("REFUSED"), std::string::npos);
  EXPECT_EQ(state.log.outcome(), OutcomeDifferences);  // the overflow leaves it alone

  size_t shows = port.Shown().size();
  AppendLog(state, port, "x");
  EXPECT_EQ(state.log.Text(), full);
  EXPECT_EQ(port.Shown().size(), shows);  // the box keeps the text with the overflow line
}

TEST_F(LogFixture, OverflowLeavesAnUndecidedOutcomeAndShowsTheOverflowLine) {
  AppendLog(state, port, std::string(9990, 'a'));
  AppendLog(state, port, std::string(100, 'b'));
  const std::string full = std::string(9990, 'a') + kOverflowLine;
  EXPECT_EQ(state.log.outcome(), OutcomeNone) << "an overflow is no finding";
  EXPECT_EQ(port.Shown().back(), full);
}

TEST_F(LogFixture, StopLineAfterAnOverflowIsDropped) {
  AppendLog(state, port, std::string(10000, 'a'));
  ASSERT_TRUE(state.log.Full());
  const size_t shows = port.Shown().size();
  StopVerify(state, port);
  EXPECT_EQ(state.log.Text(), kOverflowLine);
  EXPECT_EQ(port.Shown().size(), shows);
  EXPECT_TRUE(state.abortRequested.load());
}

TEST_F(LogFixture, EachFindingIsWrittenAndToldToThePortUnlessTheLimitDropsIt) {
  struct Case {
    FindingKind kind;
    bool folder;
    std::string text;  // as the log must hold it
  };
  const std::string p = "two/x";
  const Case cases[] = {
      {FindingKind::Missing, false, MissingFile(p)},
      {FindingKind::Missing, true, MissingFolder(p)},
      {FindingKind::Extra, false, ExtraFile(p)},
      {FindingKind::Extra, true, ExtraFolder(p)},
      {FindingKind::Size, false, SizeDiffers(p)},
      {FindingKind::Time, false, TimeDiffers(p)},
      {FindingKind::Data, false, DataDiffers(p)},
      {FindingKind::Error, true, ListingError(p)},
      {FindingKind::Error, false,
       test::Finding("Error getting status of following file:\r\n  ", p)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VerifyState run;
    run.platform = &platform;
    RecordingPort told{run};
    ReportFinding(run, told, c.kind, c.folder, p);
    EXPECT_EQ(run.log.Text(), c.text);
    EXPECT_EQ(run.log.outcome(), OutcomeDifferences);
    EXPECT_EQ(told.Findings(), (std::vector<RecordingPort::Noted>{{c.kind, c.folder, p}}));
  }

  state.log.SetLimit(kOverflowLine.size() + 10);
  ReportFinding(state, port, FindingKind::Missing, false, "a path too long to fit");
  ReportFinding(state, port, FindingKind::Extra, false, "x");  // the log is full now
  EXPECT_EQ(state.log.Text(), kOverflowLine);
  EXPECT_TRUE(port.Findings().empty()) << "a finding the log dropped is not told";
}

TEST_F(LogFixture, ClearLogResetsAFullLog) {
  AppendLog(state, port, std::string(10000, 'a'));
  ASSERT_TRUE(state.log.Full());
  state.log.MarkDifferences();
  ClearLog(state, port);
  EXPECT_EQ(state.log.Text(), "");
  EXPECT_FALSE(state.log.Full());
  EXPECT_EQ(state.log.outcome(), OutcomeNone);
  EXPECT_EQ(port.Shown().back(), "");
  AppendLog(state, port, "again\r\n");
  EXPECT_EQ(state.log.Text(), "again\r\n");
}

TEST_F(LogFixture, ClearLogOnAnEmptyLogStillShowsTheEmptyText) {
  ClearLog(state, port);
  EXPECT_EQ(port.Shown(), std::vector<std::string>{""});
}

TEST_F(LogFixture, LimitIsAPropertyOfTheLog) {
  state.log.SetLimit(ResultLog::kNoLimit);
  AppendLog(state, port, std::string(50000, 'a'));
  EXPECT_FALSE(state.log.Full());
  EXPECT_EQ(state.log.Text().size(), 50000u);

  ClearLog(state, port);
  state.log.SetLimit(10);
  AppendLog(state, port, "0123456789");
  EXPECT_FALSE(state.log.Full());
  AppendLog(state, port, "!");
  EXPECT_TRUE(state.log.Full());
}

TEST(ResultLogOutcome, DifferencesIsNeverReplacedByMatch) {
  ResultLog log;
  EXPECT_EQ(log.outcome(), OutcomeNone);
  EXPECT_TRUE(log.MarkMatchIfUndecided());
  EXPECT_EQ(log.outcome(), OutcomeMatch);

  log.Clear();
  log.MarkDifferences();
  EXPECT_FALSE(log.MarkMatchIfUndecided());
  EXPECT_EQ(log.outcome(), OutcomeDifferences);
}

TEST(ResultLogOutcome, TextFromGivesWhatCameAfterAnOffset) {
  test::FixedClockPlatform platform;
  std::atomic<bool> abort{false};
  ResultLog log;
  log.Append("abc", platform, abort);
  log.Append("def", platform, abort);
  EXPECT_EQ(log.TextFrom(3), "def");
  EXPECT_EQ(log.TextFrom(6), "");
  EXPECT_EQ(log.TextFrom(60), "");
}

// What a terminal needs to show names apart from the messages: where each reported path
// lies in the text from any offset, and nothing for blocks that name none.
TEST_F(LogFixture, FindingsMarkWhereTheirPathsLie) {
  state.log.SetLimit(200);
  AppendLog(state, port, "start\r\n");
  const std::string odd = "a\r\nb\x1b";  // a name's own line end is part of the path
  ReportFinding(state, port, FindingKind::Missing, false, odd);
  const std::size_t afterFirst = state.log.Text().size();
  ReportFinding(state, port, FindingKind::Error, true, "dir");

  std::vector<PathSpan> paths;
  std::string text = state.log.TextFrom(0, &paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(text.substr(paths[0].offset, paths[0].size), odd);
  EXPECT_EQ(text.substr(paths[1].offset, paths[1].size), "dir");

  text = state.log.TextFrom(afterFirst, &paths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(text.substr(paths[0].offset, paths[0].size), "dir");

  // An offset inside a path gives the rest of it.
  text = state.log.TextFrom(afterFirst - 4, &paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].offset, 0u);
  EXPECT_EQ(text.substr(0, paths[0].size), "b\x1b");

  // A finding that the limit refuses marks nothing; the overflow line names no path.
  ReportFinding(state, port, FindingKind::Extra, false, std::string(300, 'x'));
  ASSERT_TRUE(state.log.Full());
  state.log.TextFrom(0, &paths);
  EXPECT_EQ(paths.size(), 2u);

  state.log.Clear();
  AppendLog(state, port, "again\r\n");
  EXPECT_EQ(state.log.TextFrom(0, &paths), "again\r\n");
  EXPECT_TRUE(paths.empty());
}

// Displays with LF line breaks get each line once, and a CR that ends no line (a name may
// hold one) is left for the display to show.
TEST(WithLineFeeds, MakesEachCrLfALineFeedAndLeavesAnyOtherCr) {
  const struct {
    const char* name;
    std::string text, lines;
  } cases[] = {
      {"empty", "", ""},
      {"lines", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"CR in a name", "MISSING: a\rb\r\n", "MISSING: a\rb\n"},
      {"CR CR LF", "a\r\r\n", "a\r\n"},
      {"CR at the end", "a\r", "a\r"},
      {"bare LF", "a\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithLineFeeds(c.text), c.lines);
  }
}

}  // namespace
}  // namespace kelvara
