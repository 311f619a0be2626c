// A verification against a manifest reports what a verification against the original tree
// reports: the same findings, in the same order, with the same outcome, with and without
// the data check. The original is a random tree pair's first tree, recorded; the copy is
// its second. KELVARA_SEED (the first seed) and KELVARA_TREES (how many) run more trees
// than the fixed ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ExpectedText.h"
#include "RandomTreePair.h"
#include "TestSupport.h"
#include "checks/FileChecks.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"

namespace kelvara {
namespace {

using namespace test;

// `text` with every path that begins with the folder `from` beginning with `to` instead:
// the first tree's paths in a run against the original, as a run against its manifest
// names them.
std::string Renamed(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    const std::size_t end = at + from.size();
    if (end < text.size() && (text[end] == '/' || text[end] == '\r')) {
      text.replace(at, from.size(), to);
      at += to.size();
    } else {
      at = end;
    }
  }
  return text;
}

// A manifest of `top` read back, served at its own path as the first tree.
struct Recorded {
  RecordedTree tree;
  ManifestHeader header;
  std::size_t unreadable = 0;
  std::string refusal;

  Recorded(const std::string& top, const std::string& file,
           const std::vector<std::string>& exclusions = {}) {
    if (int err = WriteManifest(top, file, exclusions, &unreadable)) {
      refusal = "not written: errno " + std::to_string(err);
      return;
    }
    refusal = ReadManifest(file, &tree, &header);
  }
};

// The log and the outcome of one run.
struct Report {
  std::string log;
  Outcome outcome = OutcomeNone;
};

// What a run compares beyond sizes, times and contents: links as links, and metadata.
struct Beyond {
  bool noDereference = false, metadata = false;
  const char* options = "";
  void Configure(VerifyState& state) const {
    state.noDereference = noDereference;
    state.compareMetadata = metadata;
  }
};

// A run of the manifest `file` (read into `recorded`) against `second`, as
// kelvara-verify --manifest runs it: the manifest's exclusions apply again.
Report AgainstManifest(const Recorded& recorded, const std::string& file, const std::string& second,
                       bool checkData, const Beyond& beyond = {}) {
  FixedClockPlatform clock;
  RecordedPlatform platform(clock, recorded.tree, file);
  Report report;
  report.log = FolderRunLog(platform, file, second, checkData, &report.outcome, &platform,
                            recorded.header.exclusions, {}, nullptr, nullptr,
                            [&beyond](VerifyState& state) { beyond.Configure(state); });
  return report;
}

// ------------------------------------------------------------------------------------------
// Random trees

TEST(ManifestModel, RunsAgainstAManifestReportWhatRunsAgainstTheOriginalReportOnRandomTrees) {
  // The locked entries are recorded as ones that could not be read, which runs against the
  // manifests must report as runs against the originals report them.
  std::size_t unreadable = 0;
  FixedClockPlatform clock;
  ForEachRandomTreePair(
      40, [&](std::uint64_t seed, const std::string& root, const RandomTreePair& pair) {
        // Every fourth tree is recorded and compared without some of its names.
        const std::vector<std::string> exclusions =
            seed % 4 == 3 ? std::vector<std::string>{"e2", "x*"} : std::vector<std::string>{};
        const std::string file = root + "/manifest";
        const Recorded recorded(pair.First(), file, exclusions);
        ASSERT_EQ(recorded.refusal, "") << "seed " << seed << ": the manifest is refused";
        EXPECT_EQ(recorded.header.exclusions, exclusions);
        unreadable += recorded.unreadable;
        for (bool checkData : {false, true}) {
          Report original;
          original.log = Renamed(FolderRunLog(clock, pair.First(), pair.Second(), checkData,
                                              &original.outcome, nullptr, exclusions),
                                 pair.First(), file);
          const Report manifest = AgainstManifest(recorded, file, pair.Second(), checkData);
          EXPECT_TRUE(manifest.log == original.log && manifest.outcome == original.outcome)
              << "seed " << seed << (checkData ? ", -d" : "")
              << (exclusions.empty() ? "" : ", -x e2 -x 'x*'") << ", trees under " << root << ":\n"
              << pair.Description() << "outcome " << manifest.outcome << " against the manifest, "
              << original.outcome << " against the original; report (- manifest, + original):\n"
              << LineDifference(manifest.log, original.log) << "run again: KELVARA_SEED=" << seed
              << " KELVARA_TREES=1";
        }
      });
  if (FromEnvironment("KELVARA_TREES", 40) >= 20) {
    EXPECT_GT(unreadable, 0u);
  }
}

// The metadata that a restore needs and the links' targets are recorded: a run with
// --metadata or --no-dereference against the manifest reports what the same run against
// the original reports, and so does one of two manifests.
TEST(ManifestModel, LinksKeptAsLinksAndMetadataAgainstAManifestReportWhatTheOriginalReports) {
  FixedClockPlatform clock;
  const Beyond kOptions[] = {{true, false, ", --no-dereference"},
                             {false, true, ", --metadata"},
                             {true, true, ", --metadata --no-dereference"}};
  std::size_t metadataFound = 0;
  ForEachRandomTreePair(30, [&](std::uint64_t seed, const std::string& root,
                                const RandomTreePair& pair) {
    const std::string file = root + "/manifest", secondFile = root + "/second";
    const Recorded recorded(pair.First(), file), second(pair.Second(), secondFile);
    ASSERT_EQ(recorded.refusal, "") << "seed " << seed << ": the manifest is refused";
    ASSERT_EQ(second.refusal, "") << "seed " << seed << ": the second manifest is refused";
    for (const Beyond& beyond : kOptions)
      for (bool checkData : {false, true}) {
        const auto configure = [&beyond](VerifyState& state) { beyond.Configure(state); };
        Report original;
        original.log =
            FolderRunLog(clock, pair.First(), pair.Second(), checkData, &original.outcome, nullptr,
                         {}, {}, nullptr, nullptr, configure);
        metadataFound += original.log.find("METADATA") != std::string::npos;
        const Report manifest = AgainstManifest(recorded, file, pair.Second(), checkData, beyond);
        const std::string expected = Renamed(original.log, pair.First(), file);
        EXPECT_TRUE(manifest.log == expected && manifest.outcome == original.outcome)
            << "seed " << seed << (checkData ? ", -d" : "") << beyond.options << ", trees under "
            << root << ":\n"
            << pair.Description() << "report (- manifest, + original):\n"
            << LineDifference(manifest.log, expected) << "run again: KELVARA_SEED=" << seed
            << " KELVARA_TREES=1";
        RecordedPlatform first(clock, recorded.tree, file);
        RecordedPlatform other(first, second.tree, secondFile, 1);
        Report records;
        records.log = FolderRunLog(other, file, secondFile, checkData, &records.outcome, &first, {},
                                   {}, &other, nullptr, configure);
        const std::string both = Renamed(expected, pair.Second(), secondFile);
        EXPECT_TRUE(records.log == both && records.outcome == original.outcome)
            << "seed " << seed << (checkData ? ", -d" : "") << beyond.options
            << ", two manifests, trees under " << root << ":\n"
            << pair.Description() << "report (- records, + trees):\n"
            << LineDifference(records.log, both) << "run again: KELVARA_SEED=" << seed
            << " KELVARA_TREES=1";
      }
  });
  if (FromEnvironment("KELVARA_TREES", 30) >= 20) {
    EXPECT_GT(metadataFound, 0u) << "no metadata that differs";
  }
}

TEST(ManifestModel, TwoManifestsComparedReportWhatARunOfTheTwoRecordedTreesReports) {
  FixedClockPlatform clock;
  ForEachRandomTreePair(
      40, [&](std::uint64_t seed, const std::string& root, const RandomTreePair& pair) {
        // Every fourth pair is recorded without some of its names; every fifth has its
        // second record made without others, which then count as in neither tree.
        std::vector<std::string> exclusions =
            seed % 4 == 3 ? std::vector<std::string>{"e2", "x*"} : std::vector<std::string>{};
        std::vector<std::string> secondExclusions =
            seed % 5 == 4 ? std::vector<std::string>{"*1"} : std::vector<std::string>{};
        const std::string oldFile = root + "/old.kvm", newFile = root + "/new.kvm";
        const Recorded older(pair.First(), oldFile, exclusions);
        const Recorded newer(pair.Second(), newFile, secondExclusions);
        ASSERT_EQ(older.refusal, "") << "seed " << seed << ": the first manifest is refused";
        ASSERT_EQ(newer.refusal, "") << "seed " << seed << ": the second manifest is refused";
        std::vector<std::string> both = exclusions;
        both.insert(both.end(), secondExclusions.begin(), secondExclusions.end());
        for (bool checkData : {false, true}) {
          Report trees;
          trees.log = Renamed(Renamed(FolderRunLog(clock, pair.First(), pair.Second(), checkData,
                                                   &trees.outcome, nullptr, both),
                                      pair.First(), oldFile),
                              pair.Second(), newFile);
          RecordedPlatform first(clock, older.tree, oldFile);
          RecordedPlatform second(first, newer.tree, newFile, 1);
          Report records;
          records.log = FolderRunLog(second, oldFile, newFile, checkData, &records.outcome, &first,
                                     both, {}, &second);
          EXPECT_TRUE(records.log == trees.log && records.outcome == trees.outcome)
              << "seed " << seed << (checkData ? ", -d" : "") << ", trees under " << root << ":\n"
              << pair.Description() << "outcome " << records.outcome << " of the records, "
              << trees.outcome << " of the trees; report (- records, + trees):\n"
              << LineDifference(records.log, trees.log) << "run again: KELVARA_SEED=" << seed
              << " KELVARA_TREES=1";
        }
      });
}

// ------------------------------------------------------------------------------------------
// What each check compares

// A file of the original, changed in the copy.
struct Change {
  const char* what;
  std::string content;  // the copy's
  time_t mtime;         // the copy's, set after its contents
  // The findings about the copy's file ("" for none): without the data check; with it, in
  // the first pass and in the data pass.
  using Found = std::string (*)(const std::string& path);
  Found withoutData, firstPass, dataPass;
};

std::string None(const std::string&) {
  return "";
}

TEST(ManifestModel, SizesTimesAndContentsAreComparedAsTheChecksCompareThem) {
  const std::string original = "0123456789";
  const Change changes[] = {
      {"nothing", original, kStamp, None, None, None},
      {"one byte, size and time restored", "0123456780", kStamp, None, None, DataDiffers},
      {"the size", original + "0", kStamp, SizeDiffers, SizeDiffers, None},
      {"the modified time", original, kStamp + 5, TimeDiffers, None, None},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    TwoTrees trees;
    trees.First("f", original);
    const std::string copy = trees.Second("f", change.content, change.mtime);
    const std::string file = trees.temp / "manifest";
    const Recorded recorded(trees.a, file);
    ASSERT_EQ(recorded.refusal, "");

    const Report times = AgainstManifest(recorded, file, trees.b, false);
    const std::string found = change.withoutData(copy);
    EXPECT_EQ(times.log,
              kStartLine + kCheckingTimes + (found.empty() ? kSummaryTimes : found) + kCompleted);
    EXPECT_EQ(times.outcome, found.empty() ? OutcomeMatch : OutcomeDifferences);

    const Report data = AgainstManifest(recorded, file, trees.b, true);
    const std::string first = change.firstPass(copy), second = change.dataPass(copy);
    const bool same = first.empty() && second.empty();
    EXPECT_EQ(data.log, kStartLine + kCheckingSizes + first + kCheckingData + second +
                            (same ? kSummaryData : "") + kCompleted);
    EXPECT_EQ(data.outcome, same ? OutcomeMatch : OutcomeDifferences);
  }
}

// Files of the copy larger than one read (of a piece read ahead, the largest), one of which
// fails half way: that one is reported as its failure, and the checksums of the files compared
// after it on the same thread are their own.
TEST(ManifestModel, ACopyWhoseReadFailsHalfWayLeavesTheNextFilesMatching) {
  TwoTrees trees;
  for (int i = 0; i < 6; ++i) {
    const std::string content(DataBuffers::kAheadPiece + 100 + i, static_cast<char>('a' + i));
    trees.First(std::string("f").append(std::to_string(i)), content);
    trees.Second(std::string("f").append(std::to_string(i)), content);
  }
  const std::string file = trees.temp / "manifest";
  const Recorded recorded(trees.a, file);
  ASSERT_EQ(recorded.refusal, "");

  // The second read of the copy's "f3" fails.
  HookPlatform hooks;
  const SecondReadFails failing(hooks, "f3");
  RecordedPlatform platform(hooks, recorded.tree, file);
  Report report;
  report.log = FolderRunLog(platform, file, trees.b, true, &report.outcome, &platform);
  EXPECT_EQ(report.log,
            kStartLine + kCheckingSizes + kCheckingData + ReadError(trees.b + "/f3") + kCompleted);
  EXPECT_EQ(report.outcome, OutcomeDifferences);
}

// ------------------------------------------------------------------------------------------
// Deep trees

// The real platform with so few descriptors that the walk keeps two levels open, and
// reopens the rest through ".." of the level below, or name by name from the top.
class FewDescriptorsPlatform : public FixedClockPlatform {
 public:
  long DescriptorLimit() override { return 20; }
};

// Thirty levels with findings at many of them, one a link back to a folder above: a run
// against the manifest that reopens its recorded folders as the walk climbs back reports
// what a run against the original with every descriptor at hand reports.
TEST(ManifestModel, ADeepRecordedTreeIsWalkedLikeTheOriginalWithFewDescriptors) {
  TwoTrees trees;
  std::string chain;
  for (int level = 1; level <= 30; ++level) {
    chain.append("l").append(std::to_string(level)).append("/");
    trees.Both(chain + "common", "same");
    if (level % 5 == 0) trees.First(chain + "missing");
    if (level % 7 == 0) trees.Second(chain + "extra");
    if (level % 6 == 0) {
      trees.First(chain + "data", "abcd");
      trees.Second(chain + "data", "abce");
    }
    if (level == 20) {
      trees.Link("A", chain + "up", "../../..");
      trees.Link("B", chain + "up", "../../..");
      trees.Second(chain + "up/l18/extra-beyond-loop");
    }
  }
  const std::string file = trees.temp / "manifest";
  const Recorded recorded(trees.a, file);
  ASSERT_EQ(recorded.refusal, "");
  for (bool checkData : {false, true}) {
    SCOPED_TRACE(checkData ? "-d" : "no -d");
    FixedClockPlatform all;
    Report original;
    original.log =
        Renamed(FolderRunLog(all, trees.a, trees.b, checkData, &original.outcome), trees.a, file);
    ASSERT_EQ(CountOf(original.log, "MISSING"), 6u);
    FewDescriptorsPlatform few;
    RecordedPlatform platform(few, recorded.tree, file);
    Report manifest;
    manifest.log = FolderRunLog(platform, file, trees.b, checkData, &manifest.outcome, &platform);
    EXPECT_EQ(manifest.log, original.log) << LineDifference(manifest.log, original.log);
    EXPECT_EQ(manifest.outcome, original.outcome);
  }
}

}  // namespace
}  // namespace kelvara
