// The texts of the progress display: the line of each phase on wide and narrow terminals,
// with figures that are unknown, zero or huge, and the closing line.
#include "ProgressLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace kelvara::cli {
namespace {

using std::chrono::seconds;

// The displayed units step by 1024, so the expected figures are built from this binary gigabyte.
constexpr double kGiB = 1024.0 * 1024 * 1024;

// Leaves the byte figures at their defaults. With errors at 0, the walk line shows no errors item
// at all.
RunCounts Counts(std::uint64_t files, std::uint64_t folders, std::uint64_t differences,
                 std::uint64_t errors = 0) {
  RunCounts counts;
  counts.files = files;
  counts.folders = folders;
  counts.differences = differences;
  counts.errors = errors;
  return counts;
}

// As the width shrinks, the time goes first, then "in N folders", then the differences and errors.
// Last, the text itself is cut. The full line is 28 + 44 + 6 = 78 characters, so 78 fits and 77
// drops the time. Without folders the line is 55 characters, and without findings it is 40. Times
// run m:ss, and from an hour h:mm:ss. So 3725 s reads 1:02:05, and 360000 s reads 100:00:00, with
// the hours never wrapping. The largest uint64 still prints grouped.
TEST(ProgressLine, WalkLineDropsTheTimeTheFoldersThenTheFindingsOnNarrowTerminals) {
  struct Case {
    const char* name;
    RunCounts counts;
    seconds elapsed;
    std::size_t width;
    const char* line;
  };
  const Case cases[] = {
      {"wide", Counts(48210, 3905, 2), seconds(7), 200,
       "Checking folders and files: 48,210 files in 3,905 folders, 2 differences  0:07"},
      {"exactly wide enough", Counts(48210, 3905, 2), seconds(7), 78,
       "Checking folders and files: 48,210 files in 3,905 folders, 2 differences  0:07"},
      {"one short: no time", Counts(48210, 3905, 2), seconds(7), 77,
       "Checking folders and files: 48,210 files in 3,905 folders, 2 differences"},
      {"no folders either", Counts(48210, 3905, 2), seconds(7), 71,
       "Checking folders and files: 48,210 files, 2 differences"},
      {"no findings either", Counts(48210, 3905, 2), seconds(7), 54,
       "Checking folders and files: 48,210 files"},
      {"the counts cut", Counts(48210, 3905, 2), seconds(7), 20, "Checking folders and"},
      {"one of each, an hour on", Counts(1, 1, 1), seconds(3725), 200,
       "Checking folders and files: 1 file in 1 folder, 1 difference  1:02:05"},
      {"nothing yet", Counts(0, 0, 0), seconds(0), 200,
       "Checking folders and files: 0 files, 0 differences  0:00"},
      {"errors beside differences", Counts(1234567, 1000, 0, 3), seconds(59), 200,
       "Checking folders and files: 1,234,567 files in 1,000 folders, 0 differences, 3 errors  "
       "0:59"},
      {"huge counts", Counts(18446744073709551615ull, 999, 1000, 1), seconds(360000), 200,
       "Checking folders and files: 18,446,744,073,709,551,615 files in 999 folders, 1,000 "
       "differences, 1 error  100:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = WalkLine(c.counts, c.elapsed, c.width);
    EXPECT_EQ(line, c.line);
    // Holds for every width: the line never overruns the terminal, even when only a cut of the
    // first words fits.
    EXPECT_LE(line.size(), c.width);
  }
}

TEST(ProgressLine, DataLineDropsTheRateTheBytesTheFindingsThenTheTimeLeft) {
  RunCounts counts = Counts(0, 0, 2);
  counts.bytesCompared = 1352914699;  // a hair over 42% of 3 GiB
  // 1352914699 / 3221225472 ≈ 0.420 gives 42%. 1.26 GiB shows with one decimal as 1.3 GiB.
  counts.bytesTotal = 3 * kGiB;
  const double rate = 310.0 * 1024 * 1024;
  struct Case {
    std::size_t width;
    const char* line;
  };
  // The full line is 22 + 20 + 11 + 17 + 15 = 85 characters. At 84 the rate goes, then the bytes,
  // the differences and the time left. At 0 the result is empty.
  const Case cases[] = {
      {85, "Checking file data 42%  1.3 GiB of 3.0 GiB  310 MiB/s  about 0:06 left  2 differences"},
      {84, "Checking file data 42%  1.3 GiB of 3.0 GiB  about 0:06 left  2 differences"},
      {73, "Checking file data 42%  about 0:06 left  2 differences"},
      {53, "Checking file data 42%  about 0:06 left"},
      {38, "Checking file data 42%"},
      {12, "Checking fil"},
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string line = DataLine(counts, rate, seconds(6), c.width);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), c.width);
  }
}

// Each item shows only when its figure exists. With no rate there is neither a rate nor a time
// left. A zero rate shows as "0 B/s" but gives no time left. With an unknown total there is
// neither a share nor an "of". A total of 0 counts as 100%. The units stop at EiB, so 2^70 reads
// 1024 EiB. 1023.7 KiB rounds to 1.0 MiB rather than 1024 KiB. In these cases figures under 100
// keep one decimal, as in 12.5 GiB/s, and larger ones have none, as in 100 GiB.
TEST(ProgressLine, DataLineShowsOnlyWhatItsFiguresSupport) {
  struct Case {
    const char* name;
    double compared;
    std::optional<double> total;
    std::optional<double> rate;
    std::optional<seconds> left;
    const char* line;
  };
  const Case cases[] = {
      {"the first seconds: no rate, no time left", 512, 1 * kGiB, std::nullopt, std::nullopt,
       "Checking file data 0%  512 B of 1.0 GiB  0 differences"},
      {"a stalled comparison: a zero rate", 100 * kGiB, 200 * kGiB, 0.0, std::nullopt,
       "Checking file data 50%  100 GiB of 200 GiB  0 B/s  0 differences"},
      {"an unknown total: no share, no time left", 1.26 * kGiB, std::nullopt, 2048.0, seconds(5),
       "Checking file data  1.3 GiB  2.0 KiB/s  0 differences"},
      {"nothing to compare is complete", 0, 0.0, std::nullopt, std::nullopt,
       "Checking file data 100%  0 B of 0 B  0 differences"},
      {"huge totals", 1.5 * 1024 * 1024 * kGiB, std::ldexp(1.0, 63), 12.5 * kGiB, seconds(360000),
       "Checking file data 0%  1.5 PiB of 8.0 EiB  12.5 GiB/s  about 100:00:00 left  0 "
       "differences"},
      {"past the largest unit", std::ldexp(1.0, 70), std::ldexp(1.0, 71), std::nullopt,
       std::nullopt, "Checking file data 50%  1024 EiB of 2048 EiB  0 differences"},
      {"a figure that would round up to the next unit", 1023.7 * 1024, 1023.0 * 1024, 999.0,
       std::nullopt, "Checking file data 100%  1.0 MiB of 1023 KiB  999 B/s  0 differences"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunCounts counts;
    counts.bytesCompared = c.compared;
    counts.bytesTotal = c.total;
    // Width 300 is wide enough that nothing is dropped, so only the figures decide the text.
    EXPECT_EQ(DataLine(counts, c.rate, c.left, 300), c.line);
  }
}

// Recording reuses bytesCompared for the recorded bytes and errors for the entries not read.
// bytesTotal is reset, so no share is shown. When narrow, the rate goes first, then "not read".
// The closing line keeps "not read" whenever it is nonzero and leaves it out at zero.
TEST(ProgressLine, RecordingLinesGiveTheBytesTheEntriesAndWhatCouldNotBeRead) {
  struct Case {
    const char* name;
    std::uint64_t files, folders, notRead;
    std::optional<double> rate;
    std::size_t width;
    const char* line;
    const char* closing;
  };
  const Case cases[] = {
      {"the first tick: no rate", 0, 1, 0, std::nullopt, 300, "Recording 0 B  0 files in 1 folder",
       "Recorded 0 files in 1 folder, 0 B of data, in 0:07"},
      {"entries not read", 48210, 3905, 2, 310.0 * 1024 * 1024, 300,
       "Recording 1.2 GiB  310 MiB/s  48,210 files in 3,905 folders  2 not read",
       "Recorded 48,210 files in 3,905 folders, 1.2 GiB of data, 2 not read, in 0:07"},
      {"narrow: the rate goes first", 48210, 3905, 2, 310.0 * 1024 * 1024, 60,
       "Recording 1.2 GiB  48,210 files in 3,905 folders  2 not read",
       "Recorded 48,210 files in 3,905 folders, 1.2 GiB of data, 2 not read, in 0:07"},
      {"narrower: then what was not read", 48210, 3905, 2, 310.0 * 1024 * 1024, 48,
       "Recording 1.2 GiB  48,210 files in 3,905 folders",
       "Recorded 48,210 files in 3,905 folders, 1.2 GiB of data, 2 not read, in 0:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunCounts counts;
    counts.files = c.files;
    counts.folders = c.folders;
    counts.errors = c.notRead;
    // The first tick has recorded no data, so it shows 0 B. The others show 1.2 GiB.
    counts.bytesCompared = c.files ? 1.2 * kGiB : 0;
    counts.bytesTotal.reset();
    EXPECT_EQ(RecordLine(counts, c.rate, c.width), c.line);
    EXPECT_EQ(RecordedLine(counts, seconds(7)), c.closing);
  }
}

// With data true, ", … of data" appears even for the default 0 B. Errors are always counted, even
// 0. Zero folders drops "in N folders". 4000 s reads 1:06:40.
TEST(ProgressLine, ClosingLineGivesTheCountsAndTheTimeTaken) {
  struct Case {
    const char* name;
    RunCounts counts;
    bool data;
    seconds taken;
    const char* line;
  };
  RunCounts withData = Counts(48210, 3905, 2, 1);
  withData.bytesCompared = 2.9 * kGiB;
  const Case cases[] = {
      {"folders with data", withData, true, seconds(12),
       "Compared 48,210 files in 3,905 folders, 2.9 GiB of data: 2 differences, 1 error, in "
       "0:12"},
      {"folders without data", Counts(3, 1, 0), false, seconds(0),
       "Compared 3 files in 1 folder: 0 differences, 0 errors, in 0:00"},
      {"two single files", Counts(1, 0, 1), true, seconds(4000),
       "Compared 1 file, 0 B of data: 1 difference, 0 errors, in 1:06:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClosingLine(c.counts, c.data, c.taken), c.line);
  }
}

}  // namespace
}  // namespace kelvara::cli
