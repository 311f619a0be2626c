// Names and times as copies change them: names in another Unicode form or case, explained by
// default and paired on request, and modified times shifted by whole hours, explained by
// default and forgiven on request; in runs of two trees and against a manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "checks/NameForms.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordChecks.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"
#include "walk/NamePairing.h"

namespace kelvara {
namespace {

using namespace test;

// Records each finding as one line: its kind, its path under the second tree, and what it
// explains of itself ("missing Foo =foo case", "time f +1h").
class ExplainingPort : public RecordingPort {
 public:
  ExplainingPort(VerifyState& state, std::string second)
      : RecordingPort(state), second_(std::move(second) + "/") {}

  void NoteFinding(const Finding& finding) override {
    static const char* const kKinds[] = {"missing", "extra", "size", "time", "data", "error"};
    std::string path(finding.path);
    if (path.starts_with(second_)) path.erase(0, second_.size());
    std::string line = std::string(kKinds[static_cast<int>(finding.kind)]) + " " + path;
    if (finding.nameMatch != NameMatch::None)
      line += " =" + std::string(finding.sameNameAs) +
              (finding.nameMatch == NameMatch::UnicodeForm ? " unicode" : " case");
    if (finding.timeShiftHours != 0)
      line +=
          (finding.timeShiftHours > 0 ? " +" : " ") + std::to_string(finding.timeShiftHours) + "h";
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }

  // The lines in byte order: the order of findings is no business of these tests.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines = lines_;
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  const std::string second_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// What a run is asked to count as the same.
struct Rules {
  NameRules names;
  std::vector<int> shifts;
  bool checkData = false;
};

// The findings of a folder run of `first` against `second`; with `manifest`, of a run
// against a manifest of `first` written to that file, as kelvara-verify --manifest runs it.
std::vector<std::string> Findings(const std::string& first, const std::string& second,
                                  const Rules& rules, const std::string* manifest = nullptr) {
  FixedClockPlatform clock;
  VerifyState state;
  state.platform = &clock;
  RecordedTree tree;
  std::optional<RecordedPlatform> recorded;
  std::optional<RecordChecks> checks;
  state.folder1 = first;
  if (manifest) {
    ManifestHeader header;
    if (WriteManifest(first, *manifest) != 0) return {"(manifest not written)"};
    if (std::string refusal = ReadManifest(*manifest, &tree, &header); !refusal.empty())
      return {"(manifest refused: " + refusal + ")"};
    recorded.emplace(clock, tree, *manifest);
    state.platform = &*recorded;
    checks.emplace(*recorded);
    state.recorded = &*checks;
    state.folder1 = *manifest;
  }
  ExplainingPort port(state, second);
  state.log.SetLimit(ResultLog::kNoLimit);
  state.mode = Mode::Folder;
  state.checkData = rules.checkData;
  state.folder2 = second;
  state.names = rules.names;
  state.modifiedTimes.SetShifts(rules.shifts);
  if (StartVerify(state, port) != StartResult::Started) return {"(not started)"};
  if (!WaitForRun(state, 120)) {
    state.abortRequested.store(true);
    WaitForRun(state);
    return {"(did not end)"};
  }
  return port.Lines();
}

using Lines = std::vector<std::string>;

// The four ways of comparing names, in the order of NameCase::expected.
const NameRules kNameRules[] = {
    {false, false},  // exact
    {true, false},   // --unicode-names
    {false, true},   // --ignore-case
    {true, true},    // both
};
const char* const kNameRuleTitles[] = {"exact", "--unicode-names", "--ignore-case", "both"};

// A file or folder (a name ending in "/" holds the file "x") of one tree.
struct Entry {
  std::string name;
  std::string content = "same";
};

struct NameCase {
  const char* title;
  std::vector<Entry> first, second;
  Lines expected[4];  // by kNameRules
};

// Composed and decomposed spellings.
const std::string kCafeNfc = "caf\u00e9";
const std::string kCafeNfd = "cafe\u0301";
const std::string kAngstromSign = "\u212b";
const std::string kARing = "\u00c5";
const std::string kHangul = "\ud55c";            // one precomposed syllable
const std::string kJamo = "\u1112\u1161\u11ab";  // the same as three conjoining jamo
const std::string kLigature = "\ufb01le";        // U+FB01 "fi": compatibility only
const std::string kCapitalSharpS = "\u1e9e";     // folds simply to U+00DF
const std::string kSharpS = "\u00df";

const std::vector<NameCase>& NameCases() {
  static const std::vector<NameCase> cases = {
      {"NFC against NFD e-acute",
       {{kCafeNfc}},
       {{kCafeNfd}},
       {{"extra " + kCafeNfd + " =" + kCafeNfc + " unicode",
         "missing " + kCafeNfc + " =" + kCafeNfd + " unicode"},
        {},
        // Case folding alone does not change forms.
        {"extra " + kCafeNfd + " =" + kCafeNfc + " unicode",
         "missing " + kCafeNfc + " =" + kCafeNfd + " unicode"},
        {}}},
      {"the Angstrom sign against A with ring above",
       {{kAngstromSign}},
       {{kARing}},
       {{"extra " + kARing + " =" + kAngstromSign + " unicode",
         "missing " + kAngstromSign + " =" + kARing + " unicode"},
        {},
        {},  // both fold to U+00E5 as well
        {}}},
      {"a precomposed Hangul syllable against its jamo",
       {{kHangul}},
       {{kJamo}},
       {{"extra " + kJamo + " =" + kHangul + " unicode",
         "missing " + kHangul + " =" + kJamo + " unicode"},
        {},
        {"extra " + kJamo + " =" + kHangul + " unicode",
         "missing " + kHangul + " =" + kJamo + " unicode"},
        {}}},
      {"the fi ligature against fi is never paired",
       {{kLigature}},
       {{"file"}},
       {{"extra file", "missing " + kLigature},
        {"extra file", "missing " + kLigature},
        {"extra file", "missing " + kLigature},
        {"extra file", "missing " + kLigature}}},
      {"Foo and foo against foo: foo pairs exactly, Foo collides",
       {{"Foo"}, {"foo"}},
       {{"foo"}},
       {{"missing Foo =foo case"},
        {"missing Foo =foo case"},
        {"missing Foo =foo case"},
        {"missing Foo =foo case"}}},
      {"FOO and Foo against foo: the first in byte order pairs",
       {{"Foo", "one"}, {"FOO", "two"}},
       {{"foo", "two"}},
       {{"extra foo =FOO case", "missing FOO =foo case", "missing Foo =foo case"},
        {"extra foo =FOO case", "missing FOO =foo case", "missing Foo =foo case"},
        {"missing Foo =foo case"},
        {"missing Foo =foo case"}}},
      {"README against Readme",
       {{"Readme"}},
       {{"README"}},
       {{"extra README =Readme case", "missing Readme =README case"},
        {"extra README =Readme case", "missing Readme =README case"},
        {},
        {}}},
      {"sharp s against SS: simple folding keeps them apart",
       {{kSharpS}},
       {{"SS"}},
       {{"extra SS", "missing " + kSharpS},
        {"extra SS", "missing " + kSharpS},
        {"extra SS", "missing " + kSharpS},
        {"extra SS", "missing " + kSharpS}}},
      {"capital sharp s against sharp s: one simple folding",
       {{kCapitalSharpS}},
       {{kSharpS}},
       {{"extra " + kSharpS + " =" + kCapitalSharpS + " case",
         "missing " + kCapitalSharpS + " =" + kSharpS + " case"},
        {"extra " + kSharpS + " =" + kCapitalSharpS + " case",
         "missing " + kCapitalSharpS + " =" + kSharpS + " case"},
        {},
        {}}},
      {"names that are not UTF-8 compare as bytes",
       {{"bad\xff"}, {"Odd\xfe"}},
       {{"BAD\xff"}, {"Odd\xfe"}},
       {{"extra BAD\xff", "missing bad\xff"},
        {"extra BAD\xff", "missing bad\xff"},
        {"extra BAD\xff", "missing bad\xff"},
        {"extra BAD\xff", "missing bad\xff"}}},
      {"a paired file is compared, and reported under the second tree's name",
       {{"Caf\u00e9", "one"}},
       {{"CAFE\u0301", "three"}},
       {{"extra CAFE\u0301 =Caf\u00e9 case", "missing Caf\u00e9 =CAFE\u0301 case"},
        {"extra CAFE\u0301 =Caf\u00e9 case", "missing Caf\u00e9 =CAFE\u0301 case"},
        {"extra CAFE\u0301 =Caf\u00e9 case", "missing Caf\u00e9 =CAFE\u0301 case"},
        {"size CAFE\u0301"}}},
      {"a paired folder is walked under the second tree's name",
       {{"Docs/", "one"}},
       {{"docs/", "three"}},
       {{"extra docs =Docs case", "missing Docs =docs case"},
        {"extra docs =Docs case", "missing Docs =docs case"},
        {"size docs/x"},
        {"size docs/x"}}},
      {"a paired name of another kind is MISSING and EXTRA, compared no further",
       {{"Docs/", "one"}},
       {{"docs", "three"}},
       {{"extra docs =Docs case", "missing Docs =docs case"},
        {"extra docs =Docs case", "missing Docs =docs case"},
        {"extra docs", "missing docs"},
        {"extra docs", "missing docs"}}},
  };
  return cases;
}

void Build(const TempDir& temp, const std::string& top, const std::vector<Entry>& entries) {
  temp.MakeFolder(top);
  for (const Entry& entry : entries) {
    const std::string path = entry.name.ends_with("/") ? entry.name + "x" : entry.name;
    SetModifiedTime(temp.WriteFile(top + "/" + path, entry.content), kStamp);
  }
}

TEST(NameForms, NamesInAnotherFormOrCaseAreExplainedByDefaultAndPairedOnRequest) {
  for (const bool manifest : {false, true}) {
    for (const NameCase& row : NameCases()) {
      TempDir temp;
      Build(temp, "A", row.first);
      Build(temp, "B", row.second);
      const std::string file = temp / "A.manifest";
      for (int rules = 0; rules < 4; ++rules) {
        SCOPED_TRACE(std::string(row.title) + ", " + kNameRuleTitles[rules] +
                     (manifest ? ", against a manifest" : ""));
        EXPECT_EQ(Findings(temp / "A", temp / "B", Rules{kNameRules[rules], {}},
                           manifest ? &file : nullptr),
                  row.expected[rules]);
      }
    }
  }
}

TEST(NameForms, APairedFileHasItsDataComparedUnderTheSecondTreesName) {
  TempDir temp;
  Build(temp, "A", {{kCafeNfc, "one"}, {"Sub/", "two"}});
  Build(temp, "B", {{kCafeNfd, "uno"}, {"SUB/", "two"}});
  Rules rules{{true, true}, {}};
  rules.checkData = true;
  EXPECT_EQ(Findings(temp / "A", temp / "B", rules), Lines{"data " + kCafeNfd});
}

TEST(NameForms, FoldingIsSimpleAndComposedOnRequest) {
  struct Case {
    std::string name;
    bool composed;
    std::optional<std::string> folded;
  };
  const Case cases[] = {
      {"MiXeD.TXT", false, "mixed.txt"},
      {"\u03a3\u03c2", false, "\u03c3\u03c3"},  // capital and final sigma fold to sigma
      {kCapitalSharpS, false, kSharpS},
      {kSharpS, false, kSharpS},      // no "ss": that is full folding
      {"\u0130", false, "\u0130"},    // dotted capital I: Turkic rules only
      {"\u212a", false, "k"},         // the Kelvin sign
      {"\u1f88", false, "\u1f80"},    // one character for a full folding of two
      {"E\u0301", false, "e\u0301"},  // forms are kept...
      {"E\u0301", true, "\u00e9"},    // ...unless composed
      {"\ufb01", true, "\ufb01"},
      {"bad\xff", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FoldedForm(c.name, c.composed), c.folded);
  }
  EXPECT_EQ(ComposedForm(kCafeNfd), kCafeNfc);
  EXPECT_EQ(ComposedForm(kJamo), kHangul);
  EXPECT_EQ(ComposedForm("\xc3"), std::nullopt);
}

// A platform that keeps only two levels of a descent open, so that the walk reopens the
// levels above by the names it walked them by.
class FewDescriptorsPlatform : public FixedClockPlatform {
 public:
  long DescriptorLimit() override { return 20; }
};

// Folders paired by case, 24 levels deep, walked with every descriptor at hand and with two
// levels open: the same findings, in the same order, under the second tree's names.
TEST(NameForms, PairedFoldersDeeperThanTheDescriptorBudgetAreReopenedByTheirOwnNames) {
  TwoTrees trees;
  std::string chainA, chainB;
  for (int level = 1; level <= 24; ++level) {
    chainA.append("L").append(std::to_string(level)).append("/");
    chainB.append("l").append(std::to_string(level)).append("/");
    trees.First(chainA + "common");
    trees.Second(chainB + "common");
    if (level % 6 == 0) {
      trees.First(chainA + "data", "abcd");
      trees.Second(chainB + "data", "abce");
    }
    if (level % 5 == 0) trees.First(chainA + "missing");
  }
  FixedClockPlatform all;
  FewDescriptorsPlatform few;
  const NameRules ignoreCase{false, true};
  const std::string unlimited =
      FolderRunLog(all, trees.a, trees.b, true, nullptr, nullptr, {}, ignoreCase);
  EXPECT_EQ(CountOf(unlimited, "DATA:"), 4u) << unlimited;
  EXPECT_EQ(CountOf(unlimited, "MISSING"), 4u) << unlimited;
  EXPECT_EQ(CountOf(unlimited, "EXTRA"), 0u) << unlimited;
  EXPECT_NE(unlimited.find(trees.b + "/" + chainB + "data"), std::string::npos) << unlimited;
  EXPECT_EQ(FolderRunLog(few, trees.a, trees.b, true, nullptr, nullptr, {}, ignoreCase), unlimited);
}

// A folder of many names, one missing, one extra and one in another case: the reverse call
// tells the copy's names from the first folder's without a lookup each, and explains and
// pairs them as in a small folder.
TEST(NameForms, ALargeFolderExplainsAndPairsItsFewUnmatchedNames) {
  TwoTrees trees;
  for (int n = 0; n < 5000; ++n) {
    const std::string name = std::string("f").append(std::to_string(10000 + n));
    trees.First(name);
    if (n != 1000) trees.Second(name);
  }
  trees.First("Readme");
  trees.Second("README");
  trees.Second("zz");
  EXPECT_EQ(Findings(trees.a, trees.b, Rules{}),
            (Lines{"extra README =Readme case", "extra zz", "missing Readme =README case",
                   "missing f11000"}));
  EXPECT_EQ(Findings(trees.a, trees.b, Rules{{false, true}, {}}),
            (Lines{"extra zz", "missing f11000"}));
}

// Lists a side's names from a table, counting the listings.
struct NameTable {
  std::vector<std::string> sides[2];
  int listings = 0;
  NameLister Lister() {
    return [this](int side, const std::function<void(std::string_view)>& name) {
      ++listings;
      for (const std::string& each : sides[side]) name(each);
      return true;
    };
  }
};

// The pairing works out the forms of the names asked about and of the names that are not
// plain ASCII only, and holds the names of neither large folder.
TEST(NamePairing, WorksOutFormsOnlyForTheNamesAskedAboutAndNamesBeyondASCII) {
  NameTable table;
  for (int n = 0; n < 20000; ++n) {
    table.sides[0].push_back(std::string("f").append(std::to_string(n)));
    if (n != 7) table.sides[1].push_back(std::string("f").append(std::to_string(n)));
  }
  table.sides[0].push_back("Readme");
  table.sides[1].push_back("README");
  table.sides[1].push_back(kCafeNfd);

  NamePairing exact(NameRules{});
  EXPECT_EQ(exact.Partner(0, "f7", table.Lister()), nullptr);
  // The name asked about, and the one name of the other side that is not ASCII.
  EXPECT_EQ(exact.FormsWorkedOut(), 2u);
  EXPECT_EQ(table.listings, 1);  // the other side held no name alike: the own side unlisted
  const NamePartner* partner = exact.Partner(0, "Readme", table.Lister());
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->name, "README");
  EXPECT_EQ(partner->match, NameMatch::Case);
  EXPECT_FALSE(partner->paired);
  EXPECT_EQ(exact.FormsWorkedOut(), 4u);
  EXPECT_EQ(exact.NamesHeld(), 2u);  // the answers that took a listing, none of the names

  NamePairing ignoringCase(NameRules{false, true});
  partner = ignoringCase.Partner(1, "README", table.Lister());
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->name, "Readme");
  EXPECT_TRUE(partner->paired);
  // The pairing is the other name's answer too, without another listing.
  const int listings = table.listings;
  partner = ignoringCase.Partner(0, "Readme", table.Lister());
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->name, "README");
  EXPECT_EQ(table.listings, listings);
}

// A folder of few names is held after its first listing; a pair that keeps asking about
// names of large folders holds both whole, and answers as before.
TEST(NamePairing, HoldsSmallFoldersAndManyQuestionsWhole) {
  NameTable table;
  table.sides[0] = {"Foo", "foo", "bar"};
  table.sides[1] = {"FOO", "baz"};
  NamePairing small(NameRules{});
  ASSERT_NE(small.Partner(1, "FOO", table.Lister()), nullptr);
  const int listings = table.listings;
  EXPECT_EQ(small.Partner(0, "bar", table.Lister()), nullptr);
  EXPECT_EQ(small.Partner(1, "baz", table.Lister()), nullptr);
  EXPECT_EQ(table.listings, listings);

  NameTable large;
  for (int n = 0; n < 20000; ++n) {
    large.sides[0].push_back(std::string("a").append(std::to_string(n)));
    large.sides[1].push_back(std::string("A").append(std::to_string(n)));
  }
  NamePairing many(NameRules{});
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    const NamePartner* partner =
        many.Partner(0, std::string("a").append(std::to_string(n)), large.Lister());
    ASSERT_NE(partner, nullptr);
    EXPECT_EQ(partner->name, std::string("A").append(std::to_string(n)));
  }
  EXPECT_LE(large.listings, 20);
}

// Modified times a whole number of hours apart, on a file system that keeps whole seconds.
TEST(TimeShifts, WholeHoursAreExplainedByDefaultAndForgivenOnRequest) {
  struct Case {
    long shift;
    Lines exact;    // without a shift to forgive
    Lines oneHour;  // with a shift of 1 hour forgiven
  };
  const Case cases[] = {
      {3600, {"time f +1h"}, {}},
      {-3600, {"time f -1h"}, {}},
      {7200, {"time f +2h"}, {"time f +2h"}},
      {3601, {"time f"}, {"time f"}},
      {26 * 3600, {"time f +26h"}, {"time f +26h"}},
      {27 * 3600, {"time f"}, {"time f"}},  // beyond any two time zones: no shift
  };
  for (const bool manifest : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.shift) + " s" + (manifest ? ", against a manifest" : ""));
      TwoTrees trees;
      trees.First("f");
      trees.Second("f", "same", kStamp + c.shift);
      const std::string file = trees.temp / "A.manifest";
      const std::string* against = manifest ? &file : nullptr;
      EXPECT_EQ(Findings(trees.a, trees.b, Rules{}, against), c.exact);
      EXPECT_EQ(Findings(trees.a, trees.b, Rules{{}, {1}}, against), c.oneHour);
      EXPECT_EQ(Findings(trees.a, trees.b, Rules{{}, {2, 1}}, against),
                c.shift == 7200 ? Lines{} : c.oneHour);
    }
  }
}

}  // namespace
}  // namespace kelvara
