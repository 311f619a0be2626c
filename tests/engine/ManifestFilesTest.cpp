// The manifest's own file through the platform: whichever step of writing it fails, the
// name keeps what it held and no temporary file is left beside it; a read that fails part
// way refuses the manifest rather than reading a smaller tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "manifest/ManifestReader.h"
#include "manifest/ManifestWriter.h"
#include "manifest/RecordPass.h"
#include "manifest/RecordedTree.h"
#include "report/VerifyState.h"

namespace kelvara {
namespace {

using namespace test;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The real system, with one step of writing or reading a file failing.
enum class Step { None, Create, Write, Sync, Close, Rename, Open, Read };

class FailingPlatform : public Platform {
 public:
  FailingPlatform(Step step, int error, std::size_t atByte = 0)
      : step_(step), error_(error), atByte_(atByte) {}

  int CreateNewFile(const std::string& path, int* fd) override {
    if (step_ == Step::Create) return error_;
    return Platform::CreateNewFile(path, fd);
  }
  long Write(int fd, const void* buffer, std::size_t size) override {
    if (step_ == Step::Write) {
      // Whatever comes before byte N is written; the write that reaches it fails.
      if (written_ >= atByte_) {
        errno = error_;
        return -1;
      }
      size = std::min(size, atByte_ - written_);
    }
    const long n = Platform::Write(fd, buffer, size);
    if (n > 0) written_ += static_cast<std::size_t>(n);
    return n;
  }
  int Sync(int fd) override { return step_ == Step::Sync ? error_ : Platform::Sync(fd); }
  int CloseWritten(int fd) override {
    const int err = Platform::CloseWritten(fd);
    return step_ == Step::Close ? error_ : err;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return step_ == Step::Rename ? error_ : Platform::Rename(from, to);
  }
  int OpenToRead(const std::string& path, int* fd) override {
    return step_ == Step::Open ? error_ : Platform::OpenToRead(path, fd);
  }
  long Read(int fd, void* buffer, std::size_t size) override {
    if (step_ == Step::Read) {
      if (read_ >= atByte_) {
        errno = error_;
        return -1;
      }
      size = std::min(size, atByte_ - read_);
    }
    const long n = Platform::Read(fd, buffer, size);
    if (n > 0) read_ += static_cast<std::size_t>(n);
    return n;
  }

  std::size_t Written() const { return written_; }

 private:
  Step step_;
  int error_;
  std::size_t atByte_, written_ = 0, read_ = 0;
};

// A recorded tree and an older manifest of it under the name that a new one is written to.
struct ManifestFile : ::testing::Test {
  TempDir temp;
  std::string folder = temp.MakeFolder("out");
  std::string file = folder + "/tree.kvm";
  std::string older;

  void SetUp() override {
    temp.WriteFile("top/a.txt", "alpha");
    temp.WriteFile("top/sub/b.txt", std::string(200000, 'b'));
    temp.WriteFile("top/sub/c.txt", "gamma");
    ASSERT_EQ(WriteManifest(temp / "top", file), 0);
    older = ReadText(file);
    // The new record differs from the older one, so that a replaced FILE shows.
    temp.WriteFile("top/d.txt", "delta");
  }

  // Records the tree through `platform` into FILE; 0 or the errno value of the step that
  // failed, as Open or Finish gives it.
  int Record(Platform& platform) {
    VerifyState state;
    state.platform = &Platform::System();
    state.log.SetLimit(ResultLog::kNoLimit);
    RecordingPort port(state);
    ManifestWriter writer({}, platform);
    if (int err =
            writer.Open(file, ManifestHeader{temp / "top", "2026-01-02T03:04:05Z", false, {}}))
      return err;
    RecordTree(state, port, temp / "top", writer);
    const int err = writer.Finish();
    if (err) writer.Abandon();
    return err;
  }
};

TEST_F(ManifestFile, EachStepThatFailsLeavesTheNameAsItWasAndNoTemporaryFile) {
  const struct {
    const char* name;
    Step step;
    int error;
    std::size_t atByte;
  } kCases[] = {
      {"the temporary file cannot be made", Step::Create, EACCES, 0},
      {"the first write fails", Step::Write, ENOSPC, 0},
      {"a write fails within the first line", Step::Write, EIO, 10},
      {"a write fails part way through the entries", Step::Write, ENOSPC, 300},
      {"the sync fails", Step::Sync, EIO, 0},
      {"the close reports a lost write", Step::Close, EIO, 0},
      {"the rename fails", Step::Rename, EXDEV, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FailingPlatform platform(c.step, c.error, c.atByte);
    EXPECT_EQ(Record(platform), c.error);
    EXPECT_EQ(ReadText(file), older);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"tree.kvm"});
  }
}

TEST_F(ManifestFile, WrittenWholeItReplacesTheNameAndReadsBack) {
  FailingPlatform platform(Step::None, 0);
  ASSERT_EQ(Record(platform), 0);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"tree.kvm"});
  EXPECT_EQ(platform.Written(), ReadText(file).size());
  RecordedTree tree;
  ManifestHeader header;
  ASSERT_EQ(ReadManifest(file, &tree, &header), "");
  EXPECT_TRUE(tree.Child(RecordedTree::kTop, "d.txt"));
}

TEST_F(ManifestFile, MadeAnewItHasTheRightsTheMaskGives) {
  ASSERT_EQ(std::remove(file.c_str()), 0);
  const mode_t mask = umask(027);
  FailingPlatform platform(Step::None, 0);
  const int err = Record(platform);
  umask(mask);
  ASSERT_EQ(err, 0);
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(ManifestFile, AReadThatFailsAnywhereRefusesTheManifest) {
  const std::size_t size = older.size();
  const struct {
    const char* name;
    Step step;
    std::size_t atByte;
  } kCases[] = {
      {"the open fails", Step::Open, 0},
      {"the first read fails", Step::Read, 0},
      {"a read fails within the first line", Step::Read, 20},
      {"a read fails among the entries", Step::Read, size / 2},
      {"a read fails before the last line ends", Step::Read, size - 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FailingPlatform platform(c.step, EIO, c.atByte);
    RecordedTree tree;
    ManifestHeader header;
    EXPECT_EQ(ReadManifest(file, &tree, &header, platform),
              std::string("cannot be read: ") + std::strerror(EIO));
  }
}

}  // namespace
}  // namespace kelvara
