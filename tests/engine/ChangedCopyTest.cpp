// A copy that changes between the structure pass and the data pass (its file gone, cut,
// grown, a folder or a link now; its folder gone, a file, or a link elsewhere) is never the
// same: the data pass reports it, as DATA or as a folder it cannot list, marked as changed
// during the run, in runs of two trees and against a manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "checks/FileChecks.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordChecks.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"
#include "run/VerifyRun.h"

namespace kelvara {
namespace {

using namespace test;

// Makes the change once, as soon as the data pass is announced: the structure pass is over
// and the data pass has not looked at anything yet. Notes whether each finding says that
// the copy changed during the run.
class ChangingPort : public RecordingPort {
 public:
  ChangingPort(VerifyState& state, std::function<void()> change)
      : RecordingPort(state), state_(state), change_(std::move(change)) {}
  void ShowLog() override {
    RecordingPort::ShowLog();
    const std::string text = state_.log.Text();
    if (!changed_ && text.ends_with(kCheckingData)) {
      changed_ = true;
      change_();
    }
  }
  void NoteFinding(const kelvara::Finding& finding) override {
    RecordingPort::NoteFinding(finding);
    std::lock_guard lock(mutex_);
    changedDuringRun_.push_back(finding.changedDuringRun);
    offsets_.push_back(finding.firstDifference);
  }
  std::vector<bool> ChangedDuringRun() const {
    std::lock_guard lock(mutex_);
    return changedDuringRun_;
  }
  // Where each finding says its files first differ (kNotCompared: it does not say).
  std::vector<std::int64_t> Offsets() const {
    std::lock_guard lock(mutex_);
    return offsets_;
  }

 private:
  VerifyState& state_;
  std::function<void()> change_;
  bool changed_ = false;  // worker thread only
  mutable std::mutex mutex_;
  std::vector<bool> changedDuringRun_;
  std::vector<std::int64_t> offsets_;
};

void Write(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

void Replace(const std::string& path, const std::function<void()>& make) {
  std::filesystem::remove_all(path);
  make();
}

// The original o and the copy c: a large file B, and sub holding y and z alike.
struct Trees {
  TempDir temp;
  std::string o = temp.MakeFolder("o"), c = temp.MakeFolder("c");
  explicit Trees(const std::string& z) {
    const std::string large(3 * DataBuffers::kChunk + 7, 'B');
    for (const std::string& top : {o, c}) {
      temp.WriteFile(top.substr(temp.Path().size() + 1) + "/B", large);
      temp.WriteFile(top.substr(temp.Path().size() + 1) + "/sub/y", "yy");
      temp.WriteFile(top.substr(temp.Path().size() + 1) + "/sub/z", z);
    }
    for (const std::string& top : {o, c})
      for (const char* name : {"/B", "/sub/y", "/sub/z"}) SetModifiedTime(top + name, kStamp);
  }
};

struct RunResult {
  std::string log;
  Outcome outcome = OutcomeNone;
  std::vector<bool> changedDuringRun;
  std::vector<std::int64_t> offsets;
};

RunResult RunWithChange(Platform& platform, const RecordedPlatform* recorded,
                        const std::string& first, const std::string& second,
                        std::function<void()> change) {
  VerifyState state;
  ChangingPort port(state, std::move(change));
  state.platform = &platform;
  test::UseTestReads(state);
  std::optional<RecordChecks> checks;
  if (recorded) {
    checks.emplace(*recorded);
    state.recorded = &*checks;
  }
  state.log.SetLimit(ResultLog::kNoLimit);
  state.mode = Mode::Folder;
  state.checkData = true;
  state.folder1 = first;
  state.folder2 = second;
  RunResult run;
  if (StartVerify(state, port) != StartResult::Started) {
    run.log = "(not started) " + state.log.Text();
    return run;
  }
  if (!WaitForRun(state, 120)) {
    state.abortRequested.store(true);
    WaitForRun(state);
  }
  run.log = state.log.Text();
  run.outcome = state.log.outcome();
  run.changedDuringRun = port.ChangedDuringRun();
  run.offsets = port.Offsets();
  return run;
}

// RunWithChange of the tree `first` against `second` on `platform`, or, with `manifest`, of
// a manifest of `first` written into the folder `temp` against `second`.
void RunOnTrees(Platform& platform, bool manifest, const TempDir& temp, const std::string& first,
                const std::string& second, std::function<void()> change, RunResult* run) {
  if (!manifest) {
    *run = RunWithChange(platform, nullptr, first, second, std::move(change));
    return;
  }
  const std::string file = temp / "manifest";
  ASSERT_EQ(WriteManifest(first, file), 0);
  RecordedTree tree;
  ManifestHeader header;
  ASSERT_EQ(ReadManifest(file, &tree, &header), "");
  RecordedPlatform recorded(platform, tree, file);
  *run = RunWithChange(recorded, &recorded, file, second, std::move(change));
}

TEST(ChangedCopy, ACopyChangedAfterTheStructurePassIsNeverTheSame) {
  struct Case {
    const char* name;
    std::string z;  // the contents of sub/z on both sides
    // Changes the copy `c`.
    std::function<void(const std::string& c)> change;
    // The finding about the copy `c`.
    std::function<std::string(const std::string& c)> finding;
    // Where it says the files differ: for a file of another length, where the shorter ends.
    std::int64_t offset = kNotCompared;
  };
  const std::string small = "zzz";
  const std::string large(2 * DataBuffers::kChunk + 3, 'z');
  const auto dataOfZ = [](const std::string& c) { return DataDiffers(c + "/sub/z"); };
  const auto listingOfSub = [](const std::string& c) { return ListingError(c + "/sub"); };
  const Case cases[] = {
      {"a small file vanishes", small, [](const std::string& c) { unlink((c + "/sub/z").c_str()); },
       dataOfZ},
      {"a small file is cut", small, [](const std::string& c) { Write(c + "/sub/z", "zz"); },
       dataOfZ, 2},
      {"a small file grows", small, [](const std::string& c) { Write(c + "/sub/z", "zzzz"); },
       dataOfZ, 3},
      {"a large file is cut", large,
       [](const std::string& c) { ASSERT_EQ(truncate((c + "/sub/z").c_str(), 100), 0); }, dataOfZ,
       100},
      {"a large file grows", large,
       [](const std::string& c) {
         ASSERT_EQ(truncate((c + "/sub/z").c_str(), 3 * DataBuffers::kChunk), 0);
       },
       dataOfZ, 2 * static_cast<std::int64_t>(DataBuffers::kChunk) + 3},
      {"a file becomes a folder", small,
       [](const std::string& c) {
         Replace(c + "/sub/z", [&] { ASSERT_EQ(mkdir((c + "/sub/z").c_str(), 0755), 0); });
       },
       dataOfZ},
      {"a file becomes a link to a folder", small,
       [](const std::string& c) {
         Replace(c + "/sub/z", [&] { ASSERT_EQ(symlink("/", (c + "/sub/z").c_str()), 0); });
       },
       dataOfZ},
      {"a file becomes a link that leads nowhere", small,
       [](const std::string& c) {
         Replace(c + "/sub/z", [&] { ASSERT_EQ(symlink("nowhere", (c + "/sub/z").c_str()), 0); });
       },
       dataOfZ},
      {"its folder becomes a link to /", small,
       [](const std::string& c) {
         Replace(c + "/sub", [&] { ASSERT_EQ(symlink("/", (c + "/sub").c_str()), 0); });
       },
       // y and z are not in /: the first of them in listing order is found gone first.
       nullptr},
      {"its folder vanishes", small,
       [](const std::string& c) { std::filesystem::remove_all(c + "/sub"); }, listingOfSub},
      {"its folder becomes a file", small,
       [](const std::string& c) { Replace(c + "/sub", [&] { Write(c + "/sub", "sub"); }); },
       listingOfSub},
  };
  for (const Case& c : cases) {
    for (bool manifest : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (manifest ? ", against a manifest" : ", two trees"));
      Trees trees(c.z);
      std::string findings;
      if (c.finding) {
        findings = c.finding(trees.c);
      } else {
        for (const std::string& name : ListingOrder(trees.o + "/sub"))
          findings += DataDiffers(trees.c + "/sub/" + name);
      }
      const std::string copy = trees.c;
      const auto change = [&c, copy] { c.change(copy); };
      FixedClockPlatform clock;
      RunResult run;
      ASSERT_NO_FATAL_FAILURE(
          RunOnTrees(clock, manifest, trees.temp, trees.o, trees.c, change, &run));
      EXPECT_EQ(run.log, kStartLine + kCheckingSizes + kCheckingData + findings + kCompleted);
      EXPECT_EQ(run.outcome, OutcomeDifferences);
      EXPECT_EQ(run.changedDuringRun, std::vector<bool>(CountOf(findings, "\r\n  "), true));
      if (c.finding) {
        EXPECT_EQ(run.offsets, std::vector<std::int64_t>{c.offset});
      }
    }
  }
}

// A copy cut or grown while its data is being read says where the shorter file ended and
// that the copy changed, whichever way its data is read: against the original (chunk by
// chunk) or against a manifest (into a checksum).
TEST(ChangedCopy, ACopyCutOrGrownWhileItsDataIsReadSaysWhereAndThatItChanged) {
  constexpr std::int64_t kChunk = DataBuffers::kChunk;
  constexpr std::int64_t kSize = 3 * kChunk + 7;  // the size of B in Trees
  struct Case {
    const char* name;
    std::int64_t newSize;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"cut to two chunks after one", 2 * kChunk, 2 * kChunk},
      {"cut in its last chunk", kSize - 3, kSize - 3},
      {"grown to five chunks", 5 * kChunk, kSize},
  };
  for (const Case& c : cases) {
    for (bool manifest : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (manifest ? ", against a manifest" : ", two trees"));
      Trees trees("zzz");
      HookPlatform hooks;
      SizeChangesAfter change(hooks, trees.c + "/B", kChunk, c.newSize);
      RunResult run;
      ASSERT_NO_FATAL_FAILURE(RunOnTrees(
          hooks, manifest, trees.temp, trees.o, trees.c, [] {}, &run));
      EXPECT_TRUE(change.Changed());
      EXPECT_EQ(run.log, kStartLine + kCheckingSizes + kCheckingData + DataDiffers(trees.c + "/B") +
                             kCompleted);
      EXPECT_EQ(run.changedDuringRun, std::vector<bool>{true});
      EXPECT_EQ(run.offsets, std::vector<std::int64_t>{c.offset});
    }
  }
}

// What the structure pass reported is no news when the data pass finds it so: a file
// missing, one of another size, one of another kind, a folder missing.
TEST(ChangedCopy, WhatTheStructurePassReportedIsNotReportedAgain) {
  for (bool manifest : {false, true}) {
    SCOPED_TRACE(manifest ? "against a manifest" : "two trees");
    TwoTrees trees;
    trees.First("missing", "m");
    trees.First("sized", "abc");
    trees.Second("sized", "abcd");
    trees.First("kind", "k");
    ASSERT_EQ(mkdir((trees.b + "/kind").c_str(), 0755), 0);
    trees.First("folder/f", "f");
    std::string findings;
    for (const std::string& name : ListingOrder(trees.a)) {
      const std::string e = trees.b + "/" + name;
      if (name == "missing") findings += MissingFile(e);
      if (name == "sized") findings += SizeDiffers(e);
      if (name == "kind") findings += MissingFile(e);
      if (name == "folder") findings += MissingFolder(e);
    }
    findings += ExtraFolder(trees.b + "/kind");
    FixedClockPlatform clock;
    RunResult run;
    ASSERT_NO_FATAL_FAILURE(RunOnTrees(
        clock, manifest, trees.temp, trees.a, trees.b, [] {}, &run));
    EXPECT_EQ(run.log, kStartLine + kCheckingSizes + findings + kCheckingData + kCompleted);
    EXPECT_EQ(run.changedDuringRun, std::vector<bool>(5, false));
  }
}

}  // namespace
}  // namespace kelvara
