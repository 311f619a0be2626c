// Recording a tree: each file's checksum is its own, whatever happened to the files read
// before it on the same thread, and files the run is told to pass over are not recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ManifestReader.h"
#include "ManifestWriter.h"
#include "RecordPass.h"
#include "RecordedTree.h"
#include "Sha256.h"
#include "TestSupport.h"
#include "VerifyState.h"

namespace kelvara {
namespace {

using namespace test;

// Records `top` on `platform` into `file` and reads the manifest back into `tree`.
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

const RecordedEntry& EntryAt(const RecordedTree& tree, const std::string& name) {
  const std::uint32_t index = tree.Child(RecordedTree::kTop, name);
  if (index == RecordedTree::kNone) throw std::runtime_error("not recorded: " + name);
  return tree.At(index);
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
  RecordAndRead(platform, state, temp / "top", temp / "manifest", &tree);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "f" + std::to_string(i);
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
  RecordAndRead(platform, state, temp / "top", temp / "manifest", &tree);
  EXPECT_EQ(tree.Child(RecordedTree::kTop, "manifest-being-written"), RecordedTree::kNone);
  EXPECT_NE(tree.Child(RecordedTree::kTop, "kept"), RecordedTree::kNone);
  const std::uint32_t sub = tree.Child(RecordedTree::kTop, "sub");
  ASSERT_NE(sub, RecordedTree::kNone);
  EXPECT_NE(tree.Child(sub, "manifest-being-written"), RecordedTree::kNone);
}

}  // namespace
}  // namespace kelvara
