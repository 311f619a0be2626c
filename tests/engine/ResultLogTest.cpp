// The result log: the size limit, the overflow line, the outcome's one-way moves.
#include "report/ResultLog.h"
#include "report/RunReport.h"

#include <gtest/gtest.h>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"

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

// A log that goes on past its limit keeps its text to the limit and the overflow line, and
// tells the port of every block, before and after; the run is not stopped, and a cleared
// log keeps text again.
TEST_F(LogFixture, PastItsLimitALogThatGoesOnTellsEveryBlockAndKeepsNone) {
  state.log.SetLimit(kOverflowLine.size() + 10);
  state.log.GoOnPastLimit(true);
  AppendLog(state, port, "first\r\n");
  ReportFinding(state, port, FindingKind::Missing, false, "a path too long to fit");
  ReportFinding(state, port, FindingKind::Extra, false, "x");
  AppendLog(state, port, "last\r\n");
  EXPECT_EQ(state.log.Text(), "first\r\n" + kOverflowLine);
  EXPECT_TRUE(state.log.PastLimit());
  EXPECT_FALSE(state.log.Full());
  EXPECT_FALSE(state.abortRequested.load());
  EXPECT_EQ(port.Findings(), (std::vector<RecordingPort::Noted>{
                                 {FindingKind::Missing, false, "a path too long to fit"},
                                 {FindingKind::Extra, false, "x"}}));
  ClearLog(state, port);
  EXPECT_FALSE(state.log.PastLimit());
  AppendLog(state, port, "again\r\n");
  EXPECT_EQ(state.log.Text(), "again\r\n");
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

// A front end that writes each block as it comes has the log count its text only: the
// blocks it is told, and where the limit cuts them, must be those of a log that keeps its
// text, whatever the limit.
TEST(ResultLogTelling, ALogThatKeepsNoTextTellsTheSameReportAndOverflowsAtTheSamePlace) {
  const std::string odd = "a\r\nb\x1b";  // a name's own line end is part of its path
  for (std::size_t limit : {std::size_t{1000}, std::size_t{120}, std::size_t{60}, std::size_t{7}}) {
    SCOPED_TRACE(limit);
    struct Run {
      test::FixedClockPlatform platform;
      VerifyState state;
      RecordingPort port{state};
    };
    Run kept, counted;
    for (Run* run : {&kept, &counted}) {
      run->state.platform = &run->platform;
      run->state.log.SetLimit(limit);
      run->state.log.KeepText(run == &kept);
      AppendLog(run->state, run->port, "start\r\n");
      ReportFinding(run->state, run->port, FindingKind::Missing, false, odd);
      ReportFinding(run->state, run->port, FindingKind::Error, true, "dir");
      AppendLog(run->state, run->port, "Verify aborted.");
      ReportFinding(run->state, run->port, FindingKind::Extra, false, std::string(1200, 'x'));
    }
    EXPECT_EQ(counted.state.log.Text(), "");
    EXPECT_EQ(kept.port.Told(), kept.state.log.Text());
    EXPECT_EQ(counted.port.Told(), kept.state.log.Text());
    EXPECT_EQ(counted.state.log.Size(), kept.state.log.Text().size());
    EXPECT_TRUE(counted.state.log.Full());
    EXPECT_TRUE(counted.state.abortRequested.load());
    EXPECT_EQ(counted.port.Findings(), kept.port.Findings());
    EXPECT_EQ(CountOf(counted.port.Told(), kOverflowLine), 1u);
  }
}

// Each finding that joins the log is told as a value, its path as it is; one that the limit
// refuses is not told, while the overflow line in its place is told as a line.
TEST_F(LogFixture, FindingsAreToldAsValuesOnlyWhenTheyFit) {
  state.log.SetLimit(200);
  const std::string odd = "a\r\nb\x1b";
  ReportFinding(state, port, FindingKind::Missing, false, odd);
  ReportFinding(state, port, FindingKind::Extra, false, std::string(300, 'x'));
  EXPECT_EQ(port.Findings(),
            (std::vector<RecordingPort::Noted>{{FindingKind::Missing, false, odd}}));
  EXPECT_EQ(port.Told(),
            FindingText(kelvara::Finding{FindingKind::Missing, false, odd}) + kOverflowLine);
  EXPECT_EQ(state.log.outcome(), OutcomeDifferences);

  ReportFinding(state, port, FindingKind::Data, false, "later");
  EXPECT_EQ(port.Findings().size(), 1u) << "a full log tells nothing more";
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
