// The recorded tree read from its manifest as the walk goes: a folder's entries come from the
// file each time they are needed again, so they must come back the same however many
// folders were read between; and a file that no longer says what it said when it was
// checked must not be believed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"
#include "system/Sha256.h"

namespace kelvara {
namespace {

using namespace test;

// The names of each folder of the tree as the listing gives them, and each file's checksum,
// by the path below the top: what the tree must read back.
struct Seen {
  std::vector<std::string> folders;  // "path: name name ..."
  std::vector<std::string> files;    // "path sha256"
};

// Walks the recorded tree depth first, each folder's entries read afresh from the tree.
void Collect(const RecordedTree& tree, std::uint32_t folder, const std::string& path, Seen* seen) {
  std::shared_ptr<const RecordedFolder> entries;
  ASSERT_EQ(tree.Entries(folder, &entries), 0) << path;
  std::string names = path + ":";
  for (std::size_t i = 0; i < entries->Size(); ++i) names.append(" ").append(entries->Name(i));
  seen->folders.push_back(names);
  for (std::size_t i = 0; i < entries->Size(); ++i) {
    const RecordedEntry entry = entries->At(i);
    if (entry.kind == RecordedEntry::Kind::Folder)
      ASSERT_NO_FATAL_FAILURE(Collect(tree, entry.folder, path + entry.name + "/", seen));
    else
      seen->files.push_back(path + entry.name + " " + ToHex(entry.digest));
  }
}

// The same of the tree on disk.
void CollectOnDisk(const std::string& top, const std::string& path, Seen* seen) {
  std::string names = path + ":";
  const std::vector<std::string> listed = ListingOrder(top + "/" + path);
  for (const std::string& name : listed) names += " " + name;
  seen->folders.push_back(names);
  for (const std::string& name : listed) {
    const std::string full = top + "/" + path + name;
    if (std::filesystem::is_directory(full))
      CollectOnDisk(top, path + name + "/", seen);
    else
      seen->files.push_back(path + name + " " + ToHex(Sha256::Of(ReadText(full))));
  }
}

TEST(RecordedTree, FoldersReadAgainAfterManyOthersHoldWhatTheyHeld) {
  TempDir temp;
  // More folders than the tree keeps read at once, each with files before and after a
  // folder of its own, so that reading a folder again skips what that folder holds.
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "top/f" + std::to_string(i);
    temp.WriteFile(folder + "/a", std::string("a").append(std::to_string(i)));
    temp.WriteFile(folder + "/inner/deep/x", std::string("x").append(std::to_string(i)));
    temp.WriteFile(folder + "/z", std::string(static_cast<std::size_t>(i), 'z'));
  }
  const std::string file = temp / "manifest";
  ASSERT_EQ(WriteManifest(temp / "top", file), 0);
  RecordedTree tree;
  ManifestHeader header;
  ASSERT_EQ(ReadManifest(file, &tree, &header), "");
  EXPECT_EQ(tree.Size(), 1u + 300u * 6u);

  Seen want;
  CollectOnDisk(temp / "top", "", &want);
  // Twice: the second walk finds every folder read before and put aside since.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Seen got;
    ASSERT_NO_FATAL_FAILURE(Collect(tree, RecordedTree::kTop, "", &got));
    EXPECT_EQ(got.folders, want.folders);
    EXPECT_EQ(got.files, want.files);
  }
  // Looked up by name in any order, an entry is the one listed.
  for (int i = 299; i >= 0; i -= 37) {
    const std::optional<RecordedEntry> folder =
        tree.Child(RecordedTree::kTop, std::string("f").append(std::to_string(i)));
    ASSERT_TRUE(folder);
    const std::optional<RecordedEntry> z = tree.Child(folder->folder, "z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->size, i);
    EXPECT_EQ(z->digest, Sha256::Of(std::string(static_cast<std::size_t>(i), 'z')));
  }
}

// A manifest that changes after it was read whole: each folder's entries are read from it
// again as the walk comes to them, so what the file says then must fit what it said before;
// where it does not, the folder is one that cannot be listed, and nothing of it is reported
// as missing or extra.
TEST(RecordedTree, AManifestChangedAfterItWasReadIsNotBelieved) {
  struct Case {
    const char* name;
    // The file's new text, from the text it had.
    std::function<std::string(const std::string&)> change;
  };
  // Lines of the tree below: the top, a.txt, sub, sub/b.txt, sub/c.txt, z.txt, in the order
  // the listing gave them, which the cases do not rely on.
  const std::vector<Case> cases = {
      {"cut short in the middle of a folder's entries",
       [](const std::string& text) { return text.substr(0, text.find("\"c.txt\"") - 5); }},
      {"cut short before a folder's first entry",
       [](const std::string& text) { return text.substr(0, text.find("\"b.txt\"") - 9); }},
      {"a folder's entry moved out of the order the walk reads it in",
       [](const std::string& text) {
         // b.txt's line comes before its folder's: the folder's place now holds another line.
         const std::size_t start = text.rfind('\n', text.find("\"b.txt\"")) + 1;
         const std::size_t end = text.find('\n', start) + 1;
         const std::string line = text.substr(start, end - start);
         std::string changed = text;
         changed.erase(start, end - start);
         const std::size_t first = text.find('\n') + 1;  // after the header
         return changed.insert(changed.find('\n', first) + 1, line);
       }},
      {"emptied", [](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    temp.WriteFile("top/a.txt", "alpha");
    temp.WriteFile("top/sub/b.txt", "beta");
    temp.WriteFile("top/sub/c.txt", "gamma");
    temp.WriteFile("top/z.txt", "zeta");
    const std::string file = temp / "manifest";
    ASSERT_EQ(WriteManifest(temp / "top", file), 0);
    const std::string text = ReadText(file);
    RecordedTree tree;
    ManifestHeader header;
    ASSERT_EQ(ReadManifest(file, &tree, &header), "");

    // Rewritten in place: the tree holds the file open, as it is.
    const std::string changed = c.change(text);
    ASSERT_NE(changed, text);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << changed;
    }
    FixedClockPlatform clock;
    RecordedPlatform platform(clock, tree, file);
    Outcome outcome = OutcomeNone;
    const std::string log =
        FolderRunLog(platform, file, temp / "top", true, &outcome, &platform, header.exclusions);
    EXPECT_NE(log.find("Error listing following folder"), std::string::npos) << log;
    EXPECT_EQ(log.find("MISSING"), std::string::npos) << log;
    EXPECT_EQ(log.find("EXTRA"), std::string::npos) << log;
    EXPECT_EQ(outcome, OutcomeDifferences);
  }
}

TEST(RecordedTree, AManifestGivenThroughAPipeIsReadLikeItsFile) {
  TempDir temp;
  temp.WriteFile("top/a.txt", "alpha");
  temp.WriteFile("top/sub/b.txt", "beta");
  const std::string file = temp / "manifest";
  ASSERT_EQ(WriteManifest(temp / "top", file), 0);
  const std::string text = ReadText(file);
  const std::string pipe = temp / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The copy it is read again from goes where temporary files go, and is gone at once.
  const std::string spare = temp.MakeFolder("spare");
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before ? before : "";
  setenv("TMPDIR", spare.c_str(), 1);
  std::thread writer([&] {
    std::ofstream out(pipe, std::ios::binary);
    out << text;
  });
  RecordedTree tree;
  ManifestHeader header;
  const std::string refusal = ReadManifest(pipe, &tree, &header);
  writer.join();
  if (before)
    setenv("TMPDIR", kept.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(refusal, "");
  EXPECT_TRUE(std::filesystem::is_empty(spare));
  const std::optional<RecordedEntry> sub = tree.Child(RecordedTree::kTop, "sub");
  ASSERT_TRUE(sub);
  const std::optional<RecordedEntry> inner = tree.Child(sub->folder, "b.txt");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->digest, Sha256::Of("beta"));
  EXPECT_TRUE(tree.Child(RecordedTree::kTop, "a.txt"));
}

}  // namespace
}  // namespace kelvara
