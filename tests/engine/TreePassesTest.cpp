// The two passes over a pair of folder trees, called directly: what the structure pass and
// the data pass report, in which order and under which path, for the shapes that trees take
// on Linux (hidden and odd names, links, loops, special files, very long paths), and how a
// stop ends a walk with every listing closed.
#include "walk/TreePasses.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "checks/FileChecks.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"
#include "report/Finding.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"

namespace kelvara {
namespace {

using namespace test;

// Two trees A and B in a temporary folder, with the state and port that the passes report to.
// The log has no limit here: the limit has tests of its own.
struct Trees : test::TreeFixture {
  Trees() { state.log.SetLimit(ResultLog::kNoLimit); }

  // Both structure calls as the worker makes them.
  void Structure() {
    CompareTree(state, port, a, b, false);
    CompareTree(state, port, b, a, true);
  }
  void Data() { CompareTreeData(state, port, a, b); }
};

// A case of a table: builds the trees and says what the passes must report.
struct TreeCase {
  const char* name;
  std::function<void(Trees&)> build;
  std::function<std::string(const Trees&)> structure;  // findings of the structure pass
  std::function<std::string(const Trees&)> data;       // findings of the data pass
};

// Runs the structure pass with Check Data off, then the data pass, and checks each.
void RunCase(const TreeCase& c) {
  SCOPED_TRACE(c.name);
  Trees t;
  c.build(t);
  t.Structure();
  const std::string structure = t.Log();
  EXPECT_EQ(structure, c.structure(t));
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log().substr(structure.size()), c.data(t));
}

std::string Nothing(const Trees&) {
  return "";
}

// ------------------------------------------------------------------------------------------
// Order of the findings

TEST(TreeStructure, FindingsComeInListingOrderDepthFirstWithTheTopLevelExtrasLast) {
  for (bool statusFindings : {false, true}) {
    SCOPED_TRACE(statusFindings ? "with status findings" : "common files alike");
    Trees t;
    t.First("a.txt", "alpha", statusFindings ? kStamp + 1 : kStamp);
    t.Second("a.txt", "alpha");
    t.First("sub/x.txt", "ex");
    t.Second("sub/x.txt", statusFindings ? "longer" : "ex");
    t.Second("sub/y.txt");
    t.First("only1.txt");
    t.Second("only2.txt");

    // The forward walk goes through A in listing order; the reverse call for sub follows its
    // forward walk; the reverse call for the top level comes after everything.
    std::string expected;
    for (const std::string& name : test::ListingOrder(t.a)) {
      if (name == "a.txt" && statusFindings) expected += TimeDiffers(t.b + "/a.txt");
      if (name == "sub") {
        if (statusFindings) expected += SizeDiffers(t.b + "/sub/x.txt");
        expected += ExtraFile(t.b + "/sub/y.txt");
      }
      if (name == "only1.txt") expected += MissingFile(t.b + "/only1.txt");
    }
    expected += ExtraFile(t.b + "/only2.txt");

    t.Structure();
    EXPECT_EQ(t.Log(), expected);
    EXPECT_EQ(t.state.log.outcome(), OutcomeDifferences);
    // Each common file of equal size is checked once, in the forward direction only.
    EXPECT_EQ(t.state.bytesTotal.load(), statusFindings ? 1.0 + 5 : 1.0 + 5 + 2);
  }
}

TEST(TreeStructure, TwoEmptyFoldersGiveNothingAndLeaveTheOutcomeAlone) {
  Trees t;
  t.Structure();
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log(), "");
  EXPECT_EQ(t.state.log.outcome(), OutcomeNone);
  EXPECT_TRUE(t.port.Shown().empty());
}

TEST(TreeStructure, IdenticalTreesGiveNothing) {
  Trees t;
  t.Both("top.txt", "top");
  t.Both("empty.txt", "");
  t.Both("d/e/f/deep.txt", "deep");
  t.temp.MakeFolder("A/d/empty");
  t.temp.MakeFolder("B/d/empty");
  t.Structure();
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log(), "");
  EXPECT_EQ(t.state.log.outcome(), OutcomeNone);
}

// ------------------------------------------------------------------------------------------
// MISSING and EXTRA

TEST(TreeStructure, AnEntryOnOneSideOnlyIsOneFinding) {
  const TreeCase cases[] = {
      {"file in the first tree only", [](Trees& t) { t.First("f"); },
       [](const Trees& t) { return MissingFile(t.b + "/f"); }, Nothing},
      {"file in the second tree only", [](Trees& t) { t.Second("f"); },
       [](const Trees& t) { return ExtraFile(t.b + "/f"); }, Nothing},
      {"folder with contents in the first tree only",
       [](Trees& t) {
         t.First("d/x");
         t.First("d/deeper/y");
       },
       [](const Trees& t) { return MissingFolder(t.b + "/d"); }, Nothing},
      {"folder with contents in the second tree only",
       [](Trees& t) {
         t.Second("d/x");
         t.Second("d/deeper/y");
       },
       [](const Trees& t) { return ExtraFolder(t.b + "/d"); }, Nothing},
      {"empty folder in the first tree only", [](Trees& t) { t.temp.MakeFolder("A/d"); },
       [](const Trees& t) { return MissingFolder(t.b + "/d"); }, Nothing},
      {"empty folder in the second tree only", [](Trees& t) { t.temp.MakeFolder("B/d"); },
       [](const Trees& t) { return ExtraFolder(t.b + "/d"); }, Nothing},
      {"file missing inside a common folder",
       [](Trees& t) {
         t.Both("d/keep");
         t.First("d/e/f");
         t.Second("d/e/g");
       },
       [](const Trees& t) { return MissingFile(t.b + "/d/e/f") + ExtraFile(t.b + "/d/e/g"); },
       Nothing},
      {"folder extra inside a common folder",
       [](Trees& t) {
         t.Both("d/keep");
         t.Second("d/new/z");
       },
       [](const Trees& t) { return ExtraFolder(t.b + "/d/new"); }, Nothing},
  };
  for (const TreeCase& c : cases) RunCase(c);
}

TEST(TreeExclusions, ExcludedNamesArePassedOverWithEverythingBeneathInBothTreesAndPasses) {
  auto excluding = [](std::vector<std::string> patterns, std::function<void(Trees&)> build) {
    return [patterns, build](Trees& t) {
      t.state.excludedNames = patterns;
      build(t);
    };
  };
  const TreeCase cases[] = {
      {"matching names are neither missing nor extra, at any depth",
       excluding({"*.tmp"},
                 [](Trees& t) {
                   t.First("x.tmp");
                   t.Second("y.tmp");
                   t.Both("d/keep");
                   t.First("d/z.tmp");
                   t.Second("d/e/w.tmp");
                   t.Both("d/e/keep");
                 }),
       Nothing, Nothing},
      {"names that only look alike still count",
       excluding({"*.tmp"},
                 [](Trees& t) {
                   t.First("x.tmpx");
                   t.Second("tmp");
                 }),
       [](const Trees& t) { return MissingFile(t.b + "/x.tmpx") + ExtraFile(t.b + "/tmp"); },
       Nothing},
      {"a matching folder is passed over with everything beneath it",
       excluding({"lost+found", "cache"},
                 [](Trees& t) {
                   t.First("lost+found/a");
                   t.Second("sub/lost+found/b");
                   t.Both("sub/keep");
                   t.First("cache/size", "abc");
                   t.Second("cache/size", "abcd", kStamp + 5);
                   t.First("cache/data", "abc");
                   t.Second("cache/data", "abd");
                 }),
       Nothing, Nothing},
      {"patterns as diff -x reads them: a leading dot, ? and []",
       excluding({".Trash-*", "*~", "[0-9]?"},
                 [](Trees& t) {
                   t.Second(".Trash-1000/files/x");
                   t.First(".swap~");
                   t.First("7a");
                   t.Both("n/keep");
                   t.First("n/7ab");
                 }),
       [](const Trees& t) { return MissingFile(t.b + "/n/7ab"); }, Nothing},
      {"the roots are compared whatever their names, and a path matches no name",
       excluding({"A", "B", "sub/f"},
                 [](Trees& t) {
                   t.First("sub/f");
                   t.Second("sub/other");
                 }),
       [](const Trees& t) { return MissingFile(t.b + "/sub/f") + ExtraFile(t.b + "/sub/other"); },
       Nothing},
      {"a common folder whose other entries all match, on either side",
       excluding({"*.tmp"},
                 [](Trees& t) {
                   t.Both("d/a");
                   t.Both("d/b");
                   t.Second("d/c.tmp");
                   t.First("d/e.tmp");
                 }),
       Nothing, Nothing},
  };
  for (const TreeCase& c : cases) RunCase(c);
}

TEST(TreeStructure, EveryFindingOfBothPassesIsToldToThePortInLogOrder) {
  Trees t;
  t.First("gone.txt");
  t.First("gone/inner");
  t.Second("new.txt");
  t.Second("new/inner");
  t.First("d/size", "abc");
  t.Second("d/size", "abcd");
  t.First("d/time");
  t.Second("d/time", "same", kStamp + 9);
  t.First("d/data", "abc");
  t.Second("d/data", "abd");
  t.Structure();
  t.state.checkData = true;
  t.Data();

  // Told one by one, the findings spell out the log.
  std::string told;
  std::multiset<std::pair<FindingKind, bool>> kinds;
  for (const RecordingPort::Noted& noted : t.port.Findings()) {
    told += test::Finding(FindingMessage(noted.kind, noted.folder), noted.path);
    kinds.insert({noted.kind, noted.folder});
  }
  EXPECT_EQ(told, t.Log());
  using K = FindingKind;
  EXPECT_EQ(kinds, (std::multiset<std::pair<FindingKind, bool>>{{K::Missing, false},
                                                                {K::Missing, true},
                                                                {K::Extra, false},
                                                                {K::Extra, true},
                                                                {K::Size, false},
                                                                {K::Time, false},
                                                                {K::Data, false}}));
}

TEST(TreeStructure, EmptySecondFolderReportsEveryTopEntryOfTheFirstOnce) {
  Trees t;
  t.First("f1");
  t.First("f2");
  t.First("sub/x");
  t.First("sub/inner/y");
  std::string expected;
  for (const std::string& name : test::ListingOrder(t.a))
    expected += name == "sub" ? MissingFolder(t.b + "/sub") : MissingFile(t.b + "/" + name);
  t.Structure();
  EXPECT_EQ(t.Log(), expected);
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log(), expected);  // the data pass passes over what is absent
}

// ------------------------------------------------------------------------------------------
// A name that is a folder on one side and a file on the other

TEST(TreeStructure, AFolderAgainstAFileIsMissingAndExtraAndNothingBeneathIsCompared) {
  Trees t;
  t.First("x/p");
  t.First("x/q/r");
  t.Second("x", "a file");
  t.Structure();
  // The folder is one MISSING finding, none for its contents, and the file is EXTRA.
  const std::string expected = MissingFolder(t.b + "/x") + ExtraFile(t.b + "/x");
  EXPECT_EQ(t.Log(), expected);
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log(), expected);
}

TEST(TreeStructure, AFileAgainstAFolderOfItsSizeAndTimeIsMissingAndExtraWithoutAnyCheck) {
  Trees t;
  std::string folder = t.temp.MakeFolder("B/y");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  t.First("y", std::string(st.st_size, 'y'));
  test::SetModifiedTime(folder, kStamp);
  t.Structure();
  const std::string expected = MissingFile(t.b + "/y") + ExtraFolder(t.b + "/y");
  EXPECT_EQ(t.Log(), expected);
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log(), expected);
}

// ------------------------------------------------------------------------------------------
// Names

TEST(TreeStructure, AnyNameThatLinuxAllowsIsComparedAndPrintedAsItsBytes) {
  struct Name {
    const char* label;
    std::string bytes;
  };
  const Name names[] = {
      {"hidden", ".hidden"},
      {"three dots", "..."},
      {"two dots and more", "..x"},
      {"spaces", " with  spaces "},
      {"newline", "line\nbreak"},
      {"tab", "tab\there"},
      {"leading dash", "-n"},
      {"option-like", "--help"},
      {"invalid UTF-8", "\xff\xfe"},
      {"backslash and wildcards", "back\\slash*?"},
      {"longest name", std::string(255, 'n')},
  };
  struct Shape {
    const char* label;
    std::function<void(Trees&, const std::string&)> build;
    std::function<std::string(const Trees&, const std::string&)> expected;
  };
  const Shape shapes[] = {
      {"file in the first tree only", [](Trees& t, const std::string& n) { t.First(n); },
       [](const Trees& t, const std::string& n) { return MissingFile(t.b + "/" + n); }},
      {"file in the second tree only", [](Trees& t, const std::string& n) { t.Second(n); },
       [](const Trees& t, const std::string& n) { return ExtraFile(t.b + "/" + n); }},
      {"common file with another time",
       [](Trees& t, const std::string& n) {
         t.First(n, "same", kStamp);
         t.Second(n, "same", kStamp + 1);
       },
       [](const Trees& t, const std::string& n) { return TimeDiffers(t.b + "/" + n); }},
      {"folder in the first tree only",
       [](Trees& t, const std::string& n) { t.First(n + "/inside"); },
       [](const Trees& t, const std::string& n) { return MissingFolder(t.b + "/" + n); }},
      {"folder in the second tree only",
       [](Trees& t, const std::string& n) { t.Second(n + "/inside"); },
       [](const Trees& t, const std::string& n) { return ExtraFolder(t.b + "/" + n); }},
      {"common folder walked",
       [](Trees& t, const std::string& n) {
         t.Both(n + "/inside");
         t.First(n + "/more");
       },
       [](const Trees& t, const std::string& n) { return MissingFile(t.b + "/" + n + "/more"); }},
  };
  for (const Name& name : names) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(name.label) + ", " + shape.label);
      Trees t;
      shape.build(t, name.bytes);
      t.Structure();
      EXPECT_EQ(t.Log(), shape.expected(t, name.bytes));
    }
  }
}

// ------------------------------------------------------------------------------------------
// Status and data of common files

TEST(TreeChecks, CommonFilesGetOneStatusOrDataFindingEach) {
  struct Case {
    const char* name;
    std::string first, second;
    time_t secondTime;
    bool checkData;
    std::string (*structure)(const std::string&);
    std::string (*data)(const std::string&);
  };
  auto none = [](const std::string&) { return std::string(); };
  const Case cases[] = {
      {"alike", "abc", "abc", kStamp, false, none, none},
      {"alike, Check Data on", "abc", "abc", kStamp, true, none, none},
      {"one second later", "abc", "abc", kStamp + 1, false, TimeDiffers, none},
      {"one second earlier", "abc", "abc", kStamp - 1, false, TimeDiffers, none},
      {"another time, Check Data on", "abc", "abc", kStamp + 1, true, none, none},
      {"same size, other bytes, Check Data off", "abc", "abd", kStamp, false, none, none},
      {"same size, other bytes, Check Data on", "abc", "abd", kStamp, true, none, DataDiffers},
      {"other size and time", "abc", "abcd", kStamp + 1, false, SizeDiffers, none},
      {"other size, Check Data on", "abc", "abcd", kStamp, true, SizeDiffers, none},
      {"both empty, Check Data on", "", "", kStamp, true, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    t.state.checkData = c.checkData;
    t.First("d/f", c.first);
    t.Second("d/f", c.second, c.secondTime);
    t.Structure();
    const std::string structure = t.Log();
    EXPECT_EQ(structure, c.structure(t.b + "/d/f"));
    if (c.checkData) t.Data();
    EXPECT_EQ(t.Log().substr(structure.size()), c.data(t.b + "/d/f"));
  }
}

TEST(TreeChecks, AWalkOnFatAsksTheFileSystemOncePerDeviceAndForgivesOneSecond) {
  Trees t;
  test::HookPlatform platform;
  int asked = 0;
  platform.fileSystemType = [&asked](std::uint64_t) {
    ++asked;
    return std::string("vfat");
  };
  t.state.platform = &platform;
  // More files than one batch, over two folders, each copy a second off its original.
  for (int i = 0; i < 150; ++i) {
    std::string name = (i % 2 ? "d/f" : "e/f") + std::to_string(i);
    t.First(name, "x", kStamp);
    t.Second(name, "x", kStamp + i % 3 - 1);
  }
  t.First("d/two-apart", "x", kStamp);
  t.Second("d/two-apart", "x", kStamp + 2);

  t.Structure();

  EXPECT_EQ(t.Log(), TimeDiffers(t.b + "/d/two-apart"));
  FileStatus a, b;
  ASSERT_EQ(Platform::System().Stat(kCurrentFolder, t.a.c_str(), true, &a), 0);
  ASSERT_EQ(Platform::System().Stat(kCurrentFolder, t.b.c_str(), true, &b), 0);
  EXPECT_EQ(asked, a.device == b.device ? 1 : 2);
}

TEST(TreeData, DataPassComparesOnlyWhatBothTreesHold) {
  Trees t;
  t.state.checkData = true;
  t.First("gone.txt", "abc");
  t.First("only/x", "abc");
  t.First("sub/diff.txt", "abc");
  t.Second("sub/diff.txt", "abd");
  t.Second("extra.txt", "abc");
  // What the structure pass reported absent is no news to the data pass.
  t.Structure();
  const std::string structure = t.Log();
  t.Data();
  EXPECT_EQ(t.Log(), structure + DataDiffers(t.b + "/sub/diff.txt"));
  EXPECT_EQ(t.state.bytesCompared.load(), 3.0);
}

// Small pairs are compared in batches and large ones alone; the findings must still come
// in listing order, across batch boundaries and around large files and folders.
// A folder's files are looked up in batches on two threads; the findings must still come
// in listing order, across batch boundaries and around folders, whatever their kind.
TEST(TreeStructure, FindingsKeepListingOrderAcrossBatches) {
  Trees t;
  std::string expected;
  auto kindOf = [](int i) { return i % 11; };
  for (int i = 0; i < 200; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    t.First(name);
    switch (kindOf(i)) {
      case 0:
        break;  // MISSING
      case 3:
        t.Second(name, "longer");
        break;  // SIZE
      case 5:
        t.Second(name, "same", kStamp + 1);
        break;  // MODIFIED TIME
      default:
        t.Second(name);
        break;  // alike
    }
  }
  t.First("sub/gone");
  t.Second("sub/kept");

  for (const std::string& name : ListingOrder(t.a)) {
    if (name == "sub") {
      expected += MissingFile(t.b + "/sub/gone") + ExtraFile(t.b + "/sub/kept");
      continue;
    }
    const std::string path = t.b + "/" + name;
    switch (kindOf(std::stoi(name.substr(1)))) {
      case 0:
        expected += MissingFile(path);
        break;
      case 3:
        expected += SizeDiffers(path);
        break;
      case 5:
        expected += TimeDiffers(path);
        break;
      default:
        break;
    }
  }
  t.Structure();
  EXPECT_EQ(t.Log(), expected);
}

TEST(TreeData, DataFindingsKeepListingOrderHoweverThePairsAreCompared) {
  Trees t;
  const std::string large(3 << 20, 'L');  // more than one read-ahead chunk
  for (int i = 0; i < 150; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    t.First(name, "content " + name);
    t.Second(name, i % 7 == 0 ? "CONTENT " + name : "content " + name);
  }
  std::string changed = large;
  changed[0] = 'x';
  t.First("big1", large);
  t.Second("big1", changed);
  t.First("big2", large);
  t.Second("big2", large);
  t.First("sub/inner", "one");
  t.Second("sub/inner", "two");

  std::string expected;
  for (const std::string& name : test::ListingOrder(t.a)) {
    if (name == "sub") {
      expected += DataDiffers(t.b + "/sub/inner");
    } else if (name == "big1" || (name[0] == 'f' && std::stoi(name.substr(1)) % 7 == 0)) {
      expected += DataDiffers(t.b + "/" + name);
    }
  }
  t.Data();
  EXPECT_EQ(t.Log(), expected);
  EXPECT_EQ(t.state.log.outcome(), OutcomeDifferences);
}

// Hundreds of small folders, whose files the walk compares well ahead of its findings, with
// large files among them that are compared as the findings come: the findings must come in
// walk order, depth first.
TEST(TreeData, DataFindingsKeepWalkOrderAcrossManySmallFolders) {
  Trees t;
  const std::string large(2 << 20, 'L');  // more than one read-ahead chunk
  std::string changed = large;
  changed.back() = 'x';
  auto differs = [](int i, int k) { return (i + k) % 7 == 0; };
  for (int i = 0; i < 200; ++i) {
    const std::string d = std::string("d").append(std::to_string(1000 + i)).append("/");
    for (int k = 0; k < 3; ++k) {
      const std::string name = d + "f" + std::to_string(k);
      t.First(name, "content " + name);
      t.Second(name, differs(i, k) ? "CONTENT " + name : "content " + name);
    }
    if (i % 25 == 0) {
      t.First(d + "big", large);
      t.Second(d + "big", i % 50 == 0 ? changed : large);
    }
    if (i % 10 == 0) {
      t.First(d + "s/inner", "one");
      t.Second(d + "s/inner", i % 20 == 0 ? "two" : "one");
    }
  }

  std::string expected;
  for (const std::string& top : test::ListingOrder(t.a)) {
    const int i = std::stoi(top.substr(1)) - 1000;
    for (const std::string& name : test::ListingOrder(t.a + "/" + top)) {
      const std::string path = t.b + "/" + top + "/" + name;
      if (name == "s" && i % 20 == 0) expected += DataDiffers(path + "/inner");
      if (name == "big" && i % 50 == 0) expected += DataDiffers(path);
      if (name[0] == 'f' && differs(i, name[1] - '0')) expected += DataDiffers(path);
    }
  }
  t.Data();
  EXPECT_EQ(t.Log(), expected);
}

TEST(TreeData, SpecialFilesAreComparedByStatusAndNeverOpened) {
  struct Case {
    const char* name;
    bool fifoInSecond;
    std::string (*data)(const std::string&);
  };
  const Case cases[] = {
      {"FIFO on both sides", true, [](const std::string&) { return std::string(); }},
      // Of different kinds: no pair, so no status and no data check.
      {"FIFO against an empty file", false,
       [](const std::string& path) { return MissingFile(path) + ExtraFile(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    test::HookPlatform platform;
    // The data pass opens files on two threads.
    std::atomic<int> openedFiles = 0, openedFifos = 0;
    platform.openFile = [&](int folderFd, const char* name, int* fd) {
      struct stat st;
      if (fstatat(folderFd, name, &st, 0) == 0 && S_ISFIFO(st.st_mode)) ++openedFifos;
      ++openedFiles;
      return Platform::System().OpenFile(folderFd, name, fd);
    };
    t.state.platform = &platform;
    t.Fifo("A", "pipe");
    if (c.fifoInSecond)
      t.Fifo("B", "pipe");
    else
      t.Second("pipe", "");
    t.Both("plain", "plain");

    t.Structure();  // sizes 0 and equal times: nothing more to report
    EXPECT_EQ(t.Log(), c.data(t.b + "/pipe"));
    t.state.checkData = true;
    t.Data();
    EXPECT_EQ(t.Log(), c.data(t.b + "/pipe"));
    EXPECT_EQ(openedFifos.load(), 0);
    EXPECT_GT(openedFiles.load(), 0);  // the plain file beside it was read
  }
}

// Files of one folder that both listings call regular, of sizes around the block and the
// chunk, equal or changed at their first or last byte, beside a file whose counterpart is a
// FIFO or a link: each difference is found, and the FIFO is never opened.
TEST(TreeData, RegularFilesOfEverySizeAreComparedInFullBesideSpecialOnes) {
  constexpr std::size_t kBlock = DataBuffers::kBlock, kChunk = DataBuffers::kChunk;
  enum class Change { None, First, Last };
  struct Case {
    std::size_t size;
    Change change;
  };
  std::vector<Case> cases;
  for (std::size_t size : {std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, kChunk - 1, kChunk,
                           kChunk + 1, 2 * kChunk + 5})
    for (Change change : {Change::None, Change::First, Change::Last})
      cases.push_back({size, change});

  Trees t;
  test::HookPlatform platform;
  platform.fileSystemType = [](std::uint64_t) { return std::string("ext4"); };
  std::atomic<int> openedFifos = 0;
  platform.openFile = [&](int folderFd, const char* name, int* fd) {
    struct stat st;
    if (fstatat(folderFd, name, &st, 0) == 0 && S_ISFIFO(st.st_mode)) ++openedFifos;
    return Platform::System().OpenFile(folderFd, name, fd);
  };
  t.state.platform = &platform;
  std::set<std::string> differing;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = 'f' + std::to_string(i);
    std::string content(cases[i].size, '\0');
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>('a' + k % 23);
    t.First(name, content);
    if (cases[i].change == Change::First) content.front() ^= 1;
    if (cases[i].change == Change::Last) content.back() ^= 1;
    t.Second(name, content);
    if (cases[i].change != Change::None) differing.insert(name);
  }
  t.First("pipe", "");
  t.Fifo("B", "pipe");
  t.First("linked", "same");
  t.temp.WriteFile("target", "same");
  t.Link("B", "linked", "../target");

  t.state.checkData = true;
  t.Data();
  std::string expected;
  for (const std::string& name : test::ListingOrder(t.a))
    if (differing.contains(name) || name == "pipe") expected += DataDiffers(t.b + "/" + name);
  EXPECT_EQ(t.Log(), expected);
  EXPECT_EQ(openedFifos.load(), 0);
}

// On a file system that may answer a read in pieces, a short read is not taken for a file's
// end: a difference after the first piece is still found.
TEST(TreeData, ReadsInPiecesAreReadOnToTheEnd) {
  for (const char* type : {"fuse.sshfs", "nfs4", "9p"}) {
    SCOPED_TRACE(type);
    Trees t;
    test::HookPlatform platform;
    platform.fileSystemType = [type](std::uint64_t) { return std::string(type); };
    platform.read = [](int fd, void* buffer, std::size_t size) {
      return Platform::System().Read(fd, buffer, std::min<std::size_t>(size, 7));
    };
    t.state.platform = &platform;
    t.state.copyFromDevice = false;  // a direct read of an unaligned length would fail
    for (const char* name : {"a", "b", "c"}) {
      t.First(name, std::string("same start, ") + name + " end");
      t.Second(name, std::string("same start, ") + name + " END");
    }
    t.Both("equal", "the same all the way");

    t.state.checkData = true;
    t.Data();
    std::string expected;
    for (const std::string& name : test::ListingOrder(t.a))
      if (name != "equal") expected += DataDiffers(t.b + "/" + name);
    EXPECT_EQ(t.Log(), expected);
  }
}

// ------------------------------------------------------------------------------------------
// Links

TEST(TreeLinks, LinksAreComparedAsThemselvesOrWalkedWhenTheyLeadToFolders) {
  const TreeCase cases[] = {
      {"dangling link on both sides",
       [](Trees& t) {
         t.Link("A", "dead", "nowhere");
         t.Link("B", "dead", "nowhere");
       },
       Nothing, Nothing},
      {"dangling links with other targets",
       [](Trees& t) {
         t.Link("A", "dead", "nowhere1");
         t.Link("B", "dead", "nowhere2");
       },
       Nothing, [](const Trees& t) { return DataDiffers(t.b + "/dead"); }},
      {"dangling link in the first tree only", [](Trees& t) { t.Link("A", "dead", "nowhere"); },
       [](const Trees& t) { return MissingFile(t.b + "/dead"); }, Nothing},
      {"dangling link in the second tree only", [](Trees& t) { t.Link("B", "dead", "nowhere"); },
       [](const Trees& t) { return ExtraFile(t.b + "/dead"); }, Nothing},
      {"links to folders are walked",
       [](Trees& t) {
         t.temp.WriteFile("TA/f", "f");
         t.temp.MakeFolder("TB");
         t.Link("A", "ln", "../TA");
         t.Link("B", "ln", "../TB");
       },
       [](const Trees& t) { return MissingFile(t.b + "/ln/f"); }, Nothing},
      {"link to a folder in the first tree only",
       [](Trees& t) {
         t.temp.WriteFile("TA/f", "f");
         t.Link("A", "ln", "../TA");
       },
       [](const Trees& t) { return MissingFolder(t.b + "/ln"); }, Nothing},
      {"link to a file on both sides",
       [](Trees& t) {
         t.temp.WriteFile("TA", "one");
         t.temp.WriteFile("TB", "two");
         test::SetModifiedTime(t.temp / "TA", kStamp);
         test::SetModifiedTime(t.temp / "TB", kStamp);
         t.Link("A", "ln", "../TA");
         t.Link("B", "ln", "../TB");
       },
       Nothing, [](const Trees& t) { return DataDiffers(t.b + "/ln"); }},
  };
  for (const TreeCase& c : cases) RunCase(c);
}

TEST(TreeLinks, LinkLoopsEndWithoutFindingsAndCloseEveryListing) {
  // Shared with the walk, which may outlive the test if it never ends.
  auto t = std::make_shared<Trees>();
  for (const char* side : {"A", "B"}) {
    t->temp.MakeFolder(std::string(side) + "/sub/deeper");
    t->Link(side, "self", ".");
    t->Link(side, "sub/up", "..");
    t->Link(side, "sub/deeper/top", "../..");
  }
  t->Both("sub/deeper/f", "f");
  const int descriptors = test::OpenDescriptorCount();
  ASSERT_TRUE(test::FinishesWithin(30, [t] {
    t->Structure();
    t->state.checkData = true;
    t->Data();
  })) << "the walk went round a loop";
  EXPECT_EQ(t->Log(), "");
  EXPECT_EQ(t->state.log.outcome(), OutcomeNone);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

// Two loops pair only when each leads back to the folder of its own tree's descent that
// stands where the other's does, relative to the tops; in runs against the first tree's
// manifest too, which records where each loop leads.
TEST(TreeLinks, LoopsPairOnlyWhenTheyLeadBackToTheSamePlaceInTheirTrees) {
  struct Case {
    const char* name;
    const char* folder;  // on both sides, holding the link "l"
    const char* targets[2];
    bool differ;
  };
  const Case cases[] = {
      {"to the folder above against to its own folder", "sub", {"..", "."}, true},
      {"to the top against to the folder above, two levels down",
       "sub/deeper",
       {"../..", ".."},
       true},
      {"to the same folder above on both sides", "sub/deeper", {"../..", "../.."}, false},
      {"to the top, spelt otherwise on each side", "sub", {"..", "../../B"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    const std::string link = std::string(c.folder) + "/l";
    for (int side : {0, 1}) {
      const std::string tree = side == 0 ? "A" : "B";
      t.temp.MakeFolder(tree + "/" + c.folder);
      t.Link(tree, link, c.targets[side]);
    }
    const std::string findings =
        c.differ ? MissingFolder(t.b + "/" + link) + ExtraFolder(t.b + "/" + link) : "";
    const std::string manifest = t.temp / "manifest";
    ASSERT_EQ(WriteManifest(t.a, manifest), 0);
    t.Structure();
    EXPECT_EQ(t.Log(), findings);
    t.state.checkData = true;
    t.Data();
    EXPECT_EQ(t.Log(), findings) << "the data pass";

    RecordedTree tree;
    ManifestHeader header;
    ASSERT_EQ(ReadManifest(manifest, &tree, &header), "");
    FixedClockPlatform clock;
    RecordedPlatform recorded(clock, tree, manifest);
    EXPECT_EQ(
        FolderRunLog(recorded, manifest, t.b, false, nullptr, &recorded),
        kStartLine + kCheckingTimes + (findings.empty() ? kSummaryTimes : findings) + kCompleted)
        << "against the manifest";
  }
}

// ------------------------------------------------------------------------------------------
// Folders that list without a type

// Reports every entry without its type, as some file systems do.
class NoEntryTypePlatform : public test::FixedClockPlatform {
 public:
  int NextEntry(FolderListing& listing, FolderEntry* out) override {
    int result = Platform::NextEntry(listing, out);
    if (result > 0) out->type = DT_UNKNOWN;
    return result;
  }
};

TEST(TreeStructure, EntriesListedWithoutATypeAreAskedWhatTheyAre) {
  Trees t;
  NoEntryTypePlatform platform;
  t.state.platform = &platform;
  t.Both("d/k");
  t.First("d/m");
  t.First("gone/z");
  t.Both("f");
  std::string expected;
  for (const std::string& name : test::ListingOrder(t.a)) {
    if (name == "d") expected += MissingFile(t.b + "/d/m");
    if (name == "gone") expected += MissingFolder(t.b + "/gone");
  }
  t.Structure();
  EXPECT_EQ(t.Log(), expected);
}

// ------------------------------------------------------------------------------------------
// Paths longer than PATH_MAX

// A chain of folders with 200-byte names under `root`, nested until the whole path is longer
// than `length` bytes. Made one level at a time relative to the open parent, since the kernel
// refuses the whole path. Keeps the deepest folder open for writing into it.
class DeepFolder {
 public:
  DeepFolder(const std::string& root, std::size_t length) : path_(root) {
    const std::string name(200, 'n');
    fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd_ >= 0 && path_.size() <= length) {
      int child = -1;
      if (mkdirat(fd_, name.c_str(), 0755) == 0)
        child = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd_);
      fd_ = child;
      path_ += "/" + name;
    }
    if (fd_ < 0) throw std::runtime_error("cannot build deep folders under " + root);
  }
  ~DeepFolder() { close(fd_); }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  const std::string& Path() const { return path_; }

  void WriteFile(const char* name, const std::string& content) const {
    int fd = openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create a deep file");
    bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
    struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
    bool timed = futimens(fd, times) == 0;
    close(fd);
    if (!written || !timed) throw std::runtime_error("cannot write a deep file");
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(TreeLongPaths, TreesDeeperThanPathMaxVerifyLikeAnyOther) {
  struct Case {
    const char* name;
    std::function<void(const DeepFolder& a, const DeepFolder& b)> build;
    std::string (*structure)(const std::string& deepB);
    std::string (*data)(const std::string& deepB);
  };
  auto none = [](const std::string&) { return std::string(); };
  const Case cases[] = {
      {"identical",
       [](const DeepFolder& a, const DeepFolder& b) {
         a.WriteFile("deep.txt", "same");
         b.WriteFile("deep.txt", "same");
       },
       none, none},
      {"file missing deep down",
       [](const DeepFolder& a, const DeepFolder&) { a.WriteFile("deep.txt", "same"); },
       [](const std::string& deepB) { return MissingFile(deepB + "/deep.txt"); }, none},
      {"file extra deep down",
       [](const DeepFolder&, const DeepFolder& b) { b.WriteFile("extra.txt", "same"); },
       [](const std::string& deepB) { return ExtraFile(deepB + "/extra.txt"); }, none},
      {"data differ deep down",
       [](const DeepFolder& a, const DeepFolder& b) {
         a.WriteFile("deep.txt", "abcd");
         b.WriteFile("deep.txt", "abce");
       },
       none, [](const std::string& deepB) { return DataDiffers(deepB + "/deep.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string root;
    {
      Trees t;
      root = t.temp.Path();
      DeepFolder deepA(t.a, 4096), deepB(t.b, 4096);
      ASSERT_GT(deepB.Path().size(), 4096u);
      struct stat st;
      ASSERT_EQ(stat(deepB.Path().c_str(), &st), -1);  // too long for a whole-path call
      ASSERT_EQ(errno, ENAMETOOLONG);
      c.build(deepA, deepB);

      const int descriptors = test::OpenDescriptorCount();
      t.Structure();
      const std::string structure = t.Log();
      EXPECT_EQ(structure, c.structure(deepB.Path()));
      t.state.checkData = true;
      t.Data();
      EXPECT_EQ(t.Log().substr(structure.size()), c.data(deepB.Path()));
      EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    }
    EXPECT_NE(access(root.c_str(), F_OK), 0) << "deep trees left behind in " << root;
  }
}

// ------------------------------------------------------------------------------------------
// Stop

TEST(TreeStop, StopDeepInAWalkEndsItAtOnceWithEveryListingClosed) {
  Trees t;
  // Six common levels, with files only the first tree holds at the bottom and files only
  // the second holds at every level, which the pending reverse calls would report.
  const std::string levels = t.SixLevelsWithExtras();
  for (int i = 0; i < 10; ++i) t.First(levels + "m" + std::to_string(i));

  std::string expected;
  const std::vector<std::string> order = test::ListingOrder(t.a + "/" + levels);
  for (int i = 0; i < 3; ++i) expected += MissingFile(t.b + "/" + levels + order[i]);
  expected += kStopLine;

  StoppingPort stopping(t.state,
                        [](const std::string& text) { return CountOf(text, "in path 2:") >= 3; });
  const int descriptors = test::OpenDescriptorCount();
  CompareTree(t.state, stopping, t.a, t.b, false);
  CompareTree(t.state, stopping, t.b, t.a, true);
  t.state.checkData = true;
  CompareTreeData(t.state, stopping, t.a, t.b);
  EXPECT_EQ(t.Log(), expected);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

// Counts the listings opened.
class CountingListingPlatform : public test::FixedClockPlatform {
 public:
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    ++opened;
    return Platform::OpenListing(folderFd, name, out);
  }
  int opened = 0;
};

TEST(TreeStop, PassesDoNothingOnceAStopIsRequested) {
  Trees t;
  CountingListingPlatform platform;
  t.state.platform = &platform;
  t.First("missing");
  t.Second("extra");
  t.First("common", "abc");
  t.Second("common", "abd", kStamp + 1);
  t.state.abortRequested.store(true);
  t.Structure();
  t.state.checkData = true;
  t.Data();
  EXPECT_EQ(t.Log(), "");
  EXPECT_EQ(t.state.log.outcome(), OutcomeNone);
  EXPECT_EQ(t.state.bytesTotal.load(), 1.0);
  EXPECT_EQ(t.state.bytesCompared.load(), 0.0);
  EXPECT_EQ(platform.opened, 0);  // each call returns at its first look
}

// Lists the second tree's top without end: its own entries, then made-up names, so that the
// name pairing's listing of it is as long as a test wants. After `stopAfter` names of its
// listings it presses Stop, once, as a user would during them; it counts the names it listed
// after that, and ends its listings at `endAt`, so that a pass that does not look for the
// stop ends too and is told by the count.
class EndlessListingPlatform : public test::FixedClockPlatform {
 public:
  EndlessListingPlatform(const std::string& endless, VerifyState& state, WindowPort& port)
      : state_(state), port_(port) {
    struct stat st;
    if (stat(endless.c_str(), &st) == 0) endless_ = st.st_ino;
  }
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    const int err = Platform::OpenListing(folderFd, name, out);
    struct stat st;
    if (err == 0 && fstat(out->fd, &st) == 0 && st.st_ino == endless_) {
      std::lock_guard lock(mutex_);
      made_[out->fd] = 0;
    }
    return err;
  }
  int NextEntry(FolderListing& listing, FolderEntry* out) override {
    {
      std::lock_guard lock(mutex_);
      const auto made = made_.find(listing.fd);
      if (made != made_.end()) {
        if (listed_++ == kStopAfter) StopVerify(state_, port_);
        if (state_.abortRequested.load()) ++listedAfterStop;
        if (made->second > 0 || Platform::NextEntry(listing, out) != 1) {
          if (made->second == kEndAt) return 0;
          name_ = "made-up-" + std::to_string(made->second++);
          *out = FolderEntry{name_.c_str(), DT_REG, 1};
        }
        return 1;
      }
    }
    return Platform::NextEntry(listing, out);
  }
  void CloseListing(FolderListing& listing) override {
    {
      std::lock_guard lock(mutex_);
      made_.erase(listing.fd);
    }
    Platform::CloseListing(listing);
  }
  static constexpr std::uint64_t kStopAfter = 50000, kEndAt = 3000000;
  std::atomic<std::uint64_t> listedAfterStop{0};

 private:
  VerifyState& state_;
  WindowPort& port_;
  ino_t endless_ = 0;
  std::mutex mutex_;
  std::map<int, std::uint64_t> made_;  // by descriptor: the names made up so far
  std::uint64_t listed_ = 0;
  std::string name_;
};

// A stop while the name pairing lists a large folder ends the run there, with its stop line
// last, for each way of pairing names: the pairing looks for the stop between names.
TEST(TreeStop, StopWhileThePairingListsALargeFolderEndsTheRun) {
  const std::pair<const char*, NameRules> kCases[] = {
      {"exact names (a MISSING name explained)", {false, false}},
      {"--unicode-names", {true, false}},
      {"--ignore-case", {false, true}},
  };
  for (const auto& [title, names] : kCases) {
    SCOPED_TRACE(title);
    Trees t;
    t.First("Unmatched");
    t.Both("common");
    EndlessListingPlatform platform(t.b, t.state, t.port);
    t.state.platform = &platform;
    t.state.mode = Mode::Folder;
    t.state.folder1 = t.a;
    t.state.folder2 = t.b;
    t.state.names = names;
    ASSERT_EQ(StartVerify(t.state, t.port), StartResult::Started);
    ASSERT_TRUE(test::WaitForRun(t.state, 120)) << "the run did not end";
    EXPECT_TRUE(t.Log().ends_with(kStopLine)) << t.Log();
    // A pass that went on listing would list up to its end, millions of names on.
    EXPECT_LT(platform.listedAfterStop.load(), 10000u);
  }
}

// Counts the entries listed of one folder, in every listing of it.
class EntriesListedPlatform : public test::FixedClockPlatform {
 public:
  explicit EntriesListedPlatform(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) counted_ = st.st_ino;
  }
  int NextEntry(FolderListing& listing, FolderEntry* out) override {
    const int next = Platform::NextEntry(listing, out);
    struct stat st;
    if (next == 1 && fstat(listing.fd, &st) == 0 && st.st_ino == counted_) ++listed;
    return next;
  }
  std::atomic<std::uint64_t> listed{0};

 private:
  ino_t counted_ = 0;
};

// A name MISSING and one EXTRA in a large folder: the second folder is listed by the name
// pairing (which explains the MISSING name) and by the reverse call's search, and not a third
// time to learn whether it holds only what the forward call found.
TEST(TreeListings, TheSecondFolderThatThePairingListedIsListedOnceMore) {
  Trees t;
  constexpr int kCommon = 300;
  for (int i = 0; i < kCommon; ++i) t.Both(std::string("f").append(std::to_string(i)));
  t.First("gone");
  t.Second("new");
  EntriesListedPlatform platform(t.b);
  t.state.platform = &platform;
  t.Structure();
  EXPECT_EQ(t.Log(), MissingFile(t.b + "/gone") + ExtraFile(t.b + "/new"));
  EXPECT_EQ(platform.listed.load(), 2u * (kCommon + 1 + 2));  // with "." and ".."
}

// ------------------------------------------------------------------------------------------
// The root folder

// Lists `standIn` whenever "/" is to be listed, so that a pass can start at the root without
// walking the machine.
class RootStandInPlatform : public test::FixedClockPlatform {
 public:
  explicit RootStandInPlatform(std::string standIn) : standIn_(std::move(standIn)) {}
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    if (folderFd == kCurrentFolder && std::string_view(name) == "/") name = standIn_.c_str();
    return Platform::OpenListing(folderFd, name, out);
  }

 private:
  std::string standIn_;
};

TEST(TreeStructure, ChildrenOfTheRootHaveOneSeparator) {
  const std::string name = "kelvara-test-not-at-the-root";
  ASSERT_NE(access(("/" + name).c_str(), F_OK), 0);

  Trees forward;
  forward.First(name);
  CompareTree(forward.state, forward.port, forward.a, "/", false);
  EXPECT_EQ(forward.Log(), MissingFile("/" + name));

  Trees reverse;
  RootStandInPlatform platform(reverse.a);
  reverse.state.platform = &platform;
  reverse.First(name);
  CompareTree(reverse.state, reverse.port, "/", reverse.b, true);
  EXPECT_EQ(reverse.Log(), ExtraFile("/" + name));
}

// ------------------------------------------------------------------------------------------
// Lookups that fold case, as on a FAT-formatted drive

// The folders under `second` as a file system that keeps one entry for names that differ
// only in case: a lookup there finds a name in any case, as the entry listed under the
// spelling it was made with, and the folders say that they fold case. With `known` false,
// they do not say so, as a file system that the run does not know to fold.
class FoldingCopyPlatform : public test::FixedClockPlatform {
 public:
  FoldingCopyPlatform(std::string second, bool known)
      : second_(std::move(second) + "/"), known_(known) {}

  int Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) override {
    return Platform::Stat(folderFd, Listed(folderFd, name).c_str(), followLinks, out);
  }
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    return Platform::OpenListing(folderFd, Listed(folderFd, name).c_str(), out);
  }
  int OpenFolderReference(int folderFd, const char* name, int* fd) override {
    return Platform::OpenFolderReference(folderFd, Listed(folderFd, name).c_str(), fd);
  }
  int OpenFile(int folderFd, const char* name, int* fd) override {
    return Platform::OpenFile(folderFd, Listed(folderFd, name).c_str(), fd);
  }
  bool HasCaseFoldFlag(int fd) override { return known_ && Under(fd); }

 private:
  // Whether the folder open as `fd` lies under the second path.
  bool Under(int fd) const {
    if (fd < 0) return false;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    return size > 0 && (std::string(target, size) + "/").starts_with(second_);
  }
  // The name that the folder `folderFd` lists for `name`, in any case.
  std::string Listed(int folderFd, const char* name) const {
    if (!Under(folderFd) || std::string_view(name) == "." || std::string_view(name) == "..")
      return name;
    const std::string folder = "/proc/self/fd/" + std::to_string(folderFd);
    for (const std::string& listed : test::ListingOrder(folder))
      if (strcasecmp(listed.c_str(), name) == 0) return listed;
    return name;
  }
  const std::string second_;
  const bool known_;
};

// A copy onto a file system that folds case keeps one entry for names that differ only in
// case: each name that it lost is MISSING once, marked with the name it merged into, and
// never compared with the entry that its lookup finds; by default and with --ignore-case,
// in runs of two trees and against a manifest, and with Check Data. Where the file system
// is not known to fold, the merge is still found, from the names that the lookups found
// and the listing lacks.
TEST(TreeStructure, NamesThatACopyMergedAreMissingOnceMarkedWithTheNameKept) {
  struct Case {
    const char* title;
    std::function<void(Trees&)> build;
    std::function<std::string(const Trees&)> findings;
    std::vector<std::string> merged;  // the paths of the MISSING findings marked merged
    // Whether the fold is found as well where the file system is not known to fold: not
    // for a folder, which the forward call walks then, nor for a name that its lookup
    // paired, whose entry is EXTRA then.
    bool unknownToo = true;
  };
  const Case cases[] = {
      {"Notes.txt and notes.txt, the copy keeping the first",
       [](Trees& t) {
         t.First("d/Notes.txt", "first longer");
         t.First("d/notes.txt", "second");
         t.Second("d/Notes.txt", "first longer");
       },
       [](const Trees& t) { return MissingFile(t.b + "/d/notes.txt"); },
       {"/d/notes.txt"}},
      {"the copy keeping the first name with the second's contents",
       [](Trees& t) {
         t.First("d/Notes.txt", "first longer");
         t.First("d/notes.txt", "second");
         t.Second("d/Notes.txt", "second");
       },
       [](const Trees& t) {
         std::string findings;
         for (const std::string& name : test::ListingOrder(t.a + "/d"))
           findings += name == "Notes.txt" ? SizeDiffers(t.b + "/d/Notes.txt")
                                           : MissingFile(t.b + "/d/notes.txt");
         return findings;
       },
       {"/d/notes.txt"}},
      {"a and A against a and a hard link x to it",
       [](Trees& t) {
         t.First("a", "same");
         t.First("A", "same");
         t.Second("a", "same");
         ASSERT_EQ(link((t.b + "/a").c_str(), (t.b + "/x").c_str()), 0);
       },
       [](const Trees& t) { return MissingFile(t.b + "/A") + ExtraFile(t.b + "/x"); },
       {"/A"}},
      {"Twin and twin against twin and an entry of its own",
       [](Trees& t) {
         t.First("sub/twin");
         t.First("sub/Twin");
         t.Second("sub/twin");
         t.Second("sub/only-here");
       },
       [](const Trees& t) {
         return MissingFile(t.b + "/sub/Twin") + ExtraFile(t.b + "/sub/only-here");
       },
       {"/sub/Twin"}},
      {"folders Docs and docs against docs",
       [](Trees& t) {
         t.First("Docs/x", "one");
         t.First("docs/y", "two");
         t.Second("Docs/x", "one");
       },
       [](const Trees& t) { return MissingFolder(t.b + "/docs"); },
       {"/docs"},
       false},
      {"a name spelt otherwise alone is the entry its lookup finds",
       [](Trees& t) {
         t.First("Readme", "same");
         t.Second("README", "same");
       },
       Nothing,
       {},
       false},
  };
  for (const Case& c : cases) {
    for (bool known : {true, false}) {
      if (!known && !c.unknownToo) continue;
      SCOPED_TRACE(std::string(c.title) + (known ? "" : ", not known to fold"));
      Trees t;
      FoldingCopyPlatform platform(t.b, known);
      t.state.platform = &platform;
      c.build(t);
      t.Structure();
      const std::string findings = c.findings(t);
      // Where the fold is not known, the forward call has compared the lost name already,
      // and its merge comes after the reverse call's findings.
      if (known) {
        EXPECT_EQ(t.Log(), findings);
      } else {
        EXPECT_EQ(CountOf(t.Log(), "MISSING"), CountOf(findings, "MISSING")) << t.Log();
        EXPECT_EQ(CountOf(t.Log(), "EXTRA"), CountOf(findings, "EXTRA")) << t.Log();
      }
      std::vector<std::string> merged;
      for (const RecordingPort::Noted& noted : t.port.Findings())
        if (!noted.mergedInto.empty()) merged.push_back(noted.path.substr(t.b.size()));
      EXPECT_EQ(merged, c.merged);
      if (!known) continue;

      const std::string manifest = t.temp / "A.manifest";
      ASSERT_EQ(WriteManifest(t.a, manifest), 0);
      RecordedTree tree;
      ManifestHeader header;
      ASSERT_EQ(ReadManifest(manifest, &tree, &header), "");
      RecordedPlatform recorded(platform, tree, manifest);
      for (bool ignoreCase : {false, true}) {
        SCOPED_TRACE(ignoreCase ? "--ignore-case" : "exact names");
        const NameRules names{false, ignoreCase};
        const std::string expected = kStartLine + kCheckingSizes + findings + kCheckingData +
                                     (findings.empty() ? kSummaryData : "") + kCompleted;
        EXPECT_EQ(FolderRunLog(platform, t.a, t.b, true, nullptr, nullptr, {}, names), expected)
            << "two trees";
        EXPECT_EQ(FolderRunLog(recorded, manifest, t.b, true, nullptr, &recorded, {}, names),
                  expected)
            << "against the manifest";
      }
    }
  }
}

}  // namespace
}  // namespace kelvara
