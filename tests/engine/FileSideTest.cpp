// How every check and a manifest's record reach one side of a file: special files never
// opened, a link that leads nowhere read as its target text, the open file's status trusted.
#include "checks/FileSide.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"

namespace kelvara {
namespace {

class FileSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.WriteFile("file", "twelve bytes");
    ASSERT_EQ(mkfifo((temp_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", (temp_ / "device").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", (temp_ / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("file", (temp_ / "link").c_str()), 0);
    platform_.openFile = [this](int folderFd, const char* name, int* fd) {
      opened_ += name;
      opened_ += ' ';
      if (refuseOpen_) return EACCES;
      return Platform::System().OpenFile(folderFd, name, fd);
    };
    folder_ = open(temp_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override { close(folder_); }

  test::TempDir temp_;
  test::HookPlatform platform_;
  std::string opened_;  // the names opened, in order
  bool refuseOpen_ = false;
  int folder_ = -1;
};

TEST_F(FileSideTest, EachKindIsReachedByTheOneRule) {
  struct Case {
    const char* name;
    bool listedAsRegular;
    bool refuseOpen;
    int error;
    bool statusRead;
    FileSide::Kind kind;
    bool opened;
    const char* linkTarget;
  };
  const Case cases[] = {
      {"file", true, false, 0, true, FileSide::Regular, true, ""},
      {"file", false, false, 0, true, FileSide::Regular, true, ""},
      {"link", false, false, 0, true, FileSide::Regular, true, ""},
      // Never opened: opening a device can act on it, and a FIFO may never answer.
      {"fifo", false, false, 0, true, FileSide::Special, false, ""},
      {"device", false, false, 0, true, FileSide::Special, false, ""},
      {"dangling", false, false, 0, true, FileSide::LinkToNowhere, false, "nowhere/at/all"},
      {"missing", false, false, ENOENT, false, FileSide::Regular, false, ""},
      // A file that cannot be opened keeps the status looked up after the failed opening,
      // so that a record can say what it is and why its contents are missing.
      {"file", true, true, EACCES, true, FileSide::Regular, true, ""},
      {"file", false, true, EACCES, true, FileSide::Regular, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.listedAsRegular ? ", listed as regular" : "") +
                 (c.refuseOpen ? ", opening refused" : ""));
    opened_.clear();
    refuseOpen_ = c.refuseOpen;
    FileSide side(platform_);
    const int error =
        OpenSide(platform_, FileRef{folder_, c.name, nullptr, c.listedAsRegular}, &side);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(side.statusRead, c.statusRead);
    if (c.error == 0) {
      EXPECT_EQ(side.kind, c.kind);
    }
    EXPECT_EQ(opened_, c.opened ? std::string(c.name) + " " : "");
    EXPECT_EQ(side.linkTarget, c.linkTarget);
    EXPECT_EQ(side.fd.Get() >= 0, c.opened && !c.refuseOpen);
    if (c.error == 0 && c.kind == FileSide::Regular) {
      EXPECT_EQ(side.status.size, 12);
    }
  }
}

TEST_F(FileSideTest, TheOpenFilesStatusWinsOverTheStatusTheCallerLookedUp) {
  // A status looked up before the name was replaced: the file opened is what counts.
  FileStatus stale;
  ASSERT_EQ(Platform::System().Stat(folder_, "fifo", false, &stale), 0);
  stale.mode = (stale.mode & ~S_IFMT) | S_IFREG;
  stale.size = 99;
  FileSide side(platform_);
  ASSERT_EQ(OpenSide(platform_, FileRef{folder_, "file", &stale, false}, &side), 0);
  EXPECT_EQ(side.kind, FileSide::Regular);
  EXPECT_EQ(side.status.size, 12);
}

TEST_F(FileSideTest, AStatusReadGivesALinkThatLeadsNowhereItsOwnStatusAndTargetWhenAsked) {
  FileStatus status;
  std::string target;
  ASSERT_EQ(ReadSideStatus(platform_, FileRef{folder_, "dangling"}, &status, &target), 0);
  EXPECT_TRUE(status.IsLink());
  EXPECT_EQ(target, "nowhere/at/all");
  ASSERT_EQ(ReadSideStatus(platform_, FileRef{folder_, "link"}, &status), 0);
  EXPECT_TRUE(status.IsRegular());
  EXPECT_EQ(ReadSideStatus(platform_, FileRef{folder_, "missing"}, &status), ENOENT);
  EXPECT_EQ(opened_, "");
}

}  // namespace
}  // namespace kelvara
