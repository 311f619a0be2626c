// Recording a tree: each file's checksum is its own, whatever happened to the files read
// before it on the same thread, and files the run is told to pass over are not recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <optional>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "manifest/ManifestReader.h"
#include "manifest/ManifestWriter.h"
#include "manifest/RecordPass.h"
#include "manifest/RecordedTree.h"
#include "report/VerifyState.h"
#include "system/Sha256.h"

namespace kelvara {
namespace {

using namespace test;

// Records `top` on `platform` into `file` and reads the manifest back into `tree`. Callers
// wrap it in ASSERT_NO_FATAL_FAILURE: a tree that was not read back is not looked into.
void RecordAndRead(Platform& platform, VerifyState& state, const std::string& top,
                   const std::string& file, RecordedTree* tree) {
  state.platform = &platform;
  state.log.SetLimit(ResultLog::kNoLimit);
  RecordingPort port(state);
  ManifestWriter writer;
  ASSERT_EQ(writer.Open(file, ManifestHeader{top, "2026-01-02T03:04:05Z", false, {}}), 0);
  RecordTree(state, port, top, writer);
  ASSERT_EQ(writer.Finish(), 0);
  ManifestHeader header;
  ASSERT_EQ(ReadManifest(file, tree, &header), "");
}

RecordedEntry EntryAt(const RecordedTree& tree, const std::string& name) {
  const std::optional<RecordedEntry> entry = tree.Child(RecordedTree::kTop, name);
  if (!entry) throw std::runtime_error("not recorded: " + name);
  return *entry;
}

TEST(RecordPass, AReadThatFailsHalfWayLeavesTheNextFilesChecksumsTheirOwn) {
  TempDir temp;
  // Files larger than one read, so that the failure comes after bytes went into the sum.
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i)
    contents.push_back(std::string(1024 * 1024 + 100 + i, static_cast<char>('a' + i % 26)));
  for (std::size_t i = 0; i < contents.size(); ++i)
    temp.WriteFile("top/f" + std::to_string(i), contents[i]);

  // The second read of "f7" fails: its first megabyte is in the thread's sum by then.
  HookPlatform platform;
  const SecondReadFails failing(platform, "f7");

  VerifyState state;
  RecordedTree tree;
  ASSERT_NO_FATAL_FAILURE(RecordAndRead(platform, state, temp / "top", temp / "manifest", &tree));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    SCOPED_TRACE(name);
    const RecordedEntry& entry = EntryAt(tree, name);
    if (i == 7) {
      EXPECT_EQ(entry.fault, RecordedEntry::Fault::Read);
      continue;
    }
    EXPECT_EQ(entry.fault, RecordedEntry::Fault::None);
    EXPECT_EQ(entry.size, static_cast<std::int64_t>(contents[i].size()));
    EXPECT_EQ(ToHex(entry.digest), ToHex(Sha256::Of(contents[i])));
  }
}

TEST(RecordPass, FilesPassedOverByIdentityAreNotRecorded) {
  TempDir temp;
  temp.WriteFile("top/kept", "kept");
  const std::string own = temp.WriteFile("top/manifest-being-written", "partial");
  struct stat status {};
  ASSERT_EQ(stat(own.c_str(), &status), 0);
  // The same name elsewhere is another file, and is recorded.
  temp.WriteFile("top/sub/manifest-being-written", "other");

  FixedClockPlatform platform;
  VerifyState state;
  state.passedOverFiles.emplace_back(status.st_dev, status.st_ino);
  RecordedTree tree;
  ASSERT_NO_FATAL_FAILURE(RecordAndRead(platform, state, temp / "top", temp / "manifest", &tree));
  EXPECT_FALSE(tree.Child(RecordedTree::kTop, "manifest-being-written"));
  EXPECT_TRUE(tree.Child(RecordedTree::kTop, "kept"));
  const std::optional<RecordedEntry> sub = tree.Child(RecordedTree::kTop, "sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(tree.Child(sub->folder, "manifest-being-written"));
}

// The root of a chroot, or a btrfs subvolume, is on no line of the mount table: its type is
// asked of statfs instead, and a type that neither knows is recorded as unknown, which the
// manifest reads back like any other, for a folder or a single file at the top.
TEST(RecordPass, AFileSystemMissingFromTheMountTableIsRecordedAndReadBack) {
  struct Case {
    const char* what;
    const char* mountTable;  // what the mount table says of every device
    const char* statfs;      // what statfs says of every place
    const char* recorded;
    int statfsAsked;  // per file system met
  };
  const Case cases[] = {
      {"listed in the mount table", "xfs", "ext4", "xfs", 0},
      {"known to statfs only", "", "ext4", "ext4", 1},
      {"known to neither", "", "", "", 1},
  };
  for (const Case& c : cases) {
    for (const bool folder : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (folder ? ", a folder" : ", a file"));
      TempDir temp;
      temp.WriteFile("top/sub/f", "data");
      temp.WriteFile("single", "data");
      HookPlatform platform;
      int asked = 0;
      platform.fileSystemType = [&](std::uint64_t) { return std::string(c.mountTable); };
      platform.fileSystemTypeAt = [&](int, const char*) {
        ++asked;
        return std::string(c.statfs);
      };
      VerifyState state;
      RecordedTree tree;
      ASSERT_NO_FATAL_FAILURE(RecordAndRead(platform, state, temp / (folder ? "top" : "single"),
                                            temp / "manifest", &tree));
      ASSERT_EQ(tree.FileSystemCount(), 1u);
      EXPECT_EQ(tree.FileSystem(0), c.recorded);
      EXPECT_EQ(asked, c.statfsAsked);
      if (folder) {
        const std::optional<RecordedEntry> sub = tree.Child(RecordedTree::kTop, "sub");
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->fileSystem, 0u);
        EXPECT_TRUE(tree.Child(sub->folder, "f"));
      }
    }
  }
}

// A front end takes its progress display from the stages: recording, then the end, which
// says whether the recording was stopped before it.
TEST(RecordPass, TellsItsStagesAndWhetherItWasStopped) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "to the end");
    TempDir dir;
    dir.WriteFile("tree/a", "a");
    VerifyState state;
    RecordingPort port(state);
    state.abortRequested.store(stopped);
    ManifestWriter writer;
    ASSERT_EQ(
        writer.Open(dir / "m", ManifestHeader{dir / "tree", "2026-01-02T03:04:05Z", false, {}}), 0);
    RecordTree(state, port, dir / "tree", writer);
    writer.Abandon();
    EXPECT_EQ(port.StageKinds(), (std::vector<RunStage>{RunStage::Record, RunStage::Ended}));
    ASSERT_EQ(port.Stages().size(), 2u);
    EXPECT_EQ(port.Stages().back().stopped, stopped);
  }
}

}  // namespace
}  // namespace kelvara
