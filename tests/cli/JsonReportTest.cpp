// The line of one finding in the JSON report: which keys each kind of finding carries.
#include "report/JsonReport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvara::cli {
namespace {

// Returns a copy with changedDuringRun set so that a case can mark a Finding built inline. The
// expected lines show that this flag adds "changed_during_run":true as the last key, after any
// offset.
Finding Changed(Finding finding) {
  finding.changedDuringRun = true;
  return finding;
}

// Marks a copy as a link. The cases show that "entry" then reads "link" whatever the kind is,
// whether extra or data.
Finding OfALink(Finding finding) {
  finding.link = true;
  return finding;
}

// A MISSING name that a case-insensitive copy merged into `into` (not UTF-8: in base64).
Finding Merged(std::string_view path, std::string_view into) {
  // The second field false gives "entry":"file" in every case, and true gives "folder". Each of
  // the four fields set below adds its own key. merged_into repeats the value of sameNameAs.
  Finding finding{FindingKind::Missing, false, path};
  finding.sameNameAs = into;
  finding.nameMatch = NameMatch::Case;
  finding.secondFoldsCase = true;
  finding.merged = true;
  return finding;
}

TEST(JsonFindingLine, CarriesTheKeysOfItsKindAndSaysWhenTheCopyChangedDuringTheRun) {
  struct Case {
    const char* what;
    Finding finding;
    std::string line;
  };
  // The offset key appears only for a placed offset. kNotPlaced and kNotCompared drop it. 51199
  // and 2147483648, which is past the signed 32-bit range, print in full. A path or name that is
  // not UTF-8 moves to a key ending in _base64.
  const Case cases[] = {
      {"missing folder", Finding{FindingKind::Missing, true, "c/sub"},
       R"({"kind":"missing","entry":"folder","path":"c/sub"})"},
      {"data compared, same status", Finding{FindingKind::Data, false, "c/b", 51199, true},
       R"({"kind":"data","entry":"file","path":"c/b","offset":51199,"same_status":true})"},
      {"data against a manifest", Finding{FindingKind::Data, false, "c/b", kNotPlaced, true},
       R"({"kind":"data","entry":"file","path":"c/b","same_status":true})"},
      {"a file gone, cut or grown since the structure pass",
       Changed(Finding{FindingKind::Data, false, "c/sub/z", kNotCompared}),
       R"({"kind":"data","entry":"file","path":"c/sub/z","changed_during_run":true})"},
      {"a folder gone since the structure pass",
       Changed(Finding{FindingKind::Error, true, "c/sub", kNotCompared}),
       R"({"kind":"error","entry":"folder","path":"c/sub","changed_during_run":true})"},
      {"an extra link that leads nowhere", OfALink(Finding{FindingKind::Extra, false, "c/l"}),
       R"({"kind":"extra","entry":"link","path":"c/l"})"},
      {"two links that lead to other places", OfALink(Finding{FindingKind::Data, false, "c/l"}),
       R"({"kind":"data","entry":"link","path":"c/l"})"},
      {"a copy cut or grown while its data was read",
       Changed(Finding{FindingKind::Data, false, "c/a", 2147483648}),
       R"({"kind":"data","entry":"file","path":"c/a","offset":2147483648,)"
       R"("changed_during_run":true})"},
      {"two single files of different kinds", Finding{FindingKind::Kind, false, "c/fifo"},
       R"({"kind":"kind","entry":"file","path":"c/fifo"})"},
      {"a name merged into another", Merged("c/notes.txt", "Notes.txt"),
       R"({"kind":"missing","entry":"file","path":"c/notes.txt","same_name_as":"Notes.txt",)"
       R"("name_differs_in":"case","case_insensitive_folder":true,"merged_into":"Notes.txt"})"},
      {"a name merged into one that is not UTF-8", Merged("c/n\xe9", "N\xe9"),
       R"({"kind":"missing","entry":"file","path_base64":"Yy9u6Q==","same_name_as_base64":"Tuk=",)"
       R"("name_differs_in":"case","case_insensitive_folder":true,"merged_into_base64":"Tuk="})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each line is one JSON object followed by exactly one newline. The expected strings hold no
    // newline, so it is added here.
    EXPECT_EQ(JsonFindingLine(c.finding), c.line + "\n");
  }
}

}  // namespace
}  // namespace kelvara::cli
