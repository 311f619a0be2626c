// A finding as the terminal writes it: the report's own bytes, line ends as LF, the path
// escaped only where standard output is a terminal.
#include "TerminalPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/Finding.h"

namespace kelvara::cli {
namespace {

TEST(TerminalFindingText, WritesTheReportsBytesWithLineFeedsAndEscapesPathsOnATerminal) {
  struct Case {
    const char* what;
    Finding finding;
    std::string toPipe;      // standard output is a pipe or a file
    std::string toTerminal;  // a terminal, UTF-8 locale
  };
  Finding verdict{FindingKind::Size, false, "two/\x1b[31m"};
  verdict.verdict = "The files have different SIZES!\r\n12:34:56  Verify completed!\r\n";
  const std::vector<Case> cases = {
      {"a missing folder",
       {FindingKind::Missing, true, "two/sub"},
       "The following folder is MISSING in path 2:\n  two/sub\n",
       "The following folder is MISSING in path 2:\n  two/sub\n"},
      {"a name with a control sequence",
       {FindingKind::Extra, false, "two/evil\x1b]0;T\a"},
       "The following file is EXTRA in path 2:\n  two/evil\x1b]0;T\a\n",
       "The following file is EXTRA in path 2:\n  two/evil\\x1b]0;T\\x07\n"},
      // A name's own CR LF is a line end where nothing escapes it, as it always was.
      {"a name holding CR LF and ending in CR",
       {FindingKind::Time, false, "two/a\r\nb\r"},
       "The following file does not have the same MODIFIED TIME:\n  two/a\nb\r\n",
       "The following file does not have the same MODIFIED TIME:\n  two/a\\r\\nb\\r\n"},
      {"a single-file verdict stands for its finding", verdict,
       "The files have different SIZES!\n12:34:56  Verify completed!\n",
       "The files have different SIZES!\n12:34:56  Verify completed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TerminalFindingText(c.finding, false, true), c.toPipe);
    EXPECT_EQ(TerminalFindingText(c.finding, true, true), c.toTerminal);
  }
}

}  // namespace
}  // namespace kelvara::cli
