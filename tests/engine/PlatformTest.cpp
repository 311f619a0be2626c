// The real platform's answers that the engine cannot check by itself: the file system type
// of a device, read from the mount table or asked of statfs, and reads from memory only.
#include "system/Platform.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include <string>

#include "TestSupport.h"
#include "system/FileSystems.h"

namespace kelvara {
namespace {

// The mount table names the kernel's own file systems wherever they are mounted; the root
// and the scratch folder may lie on none of its lines (the root of a chroot is not a mount
// of its own), but statfs names their type all the same.
TEST(PlatformFileSystemType, NamesTheTypeOfTheFileSystemThatHoldsAPath) {
  struct Case {
    const char* path;
    const char* type;  // nullptr: any type, as long as one is named
  };
  test::TempDir temp;
  const Case cases[] = {
      {"/proc/self", "proc"},
      {"/", nullptr},
      {temp.Path().c_str(), nullptr},
  };
  Platform& platform = Platform::System();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileStatus status;
    ASSERT_EQ(platform.Stat(kCurrentFolder, c.path, true, &status), 0);
    FileSystems fileSystems;
    const std::string type = fileSystems.Type(platform, status.device, kCurrentFolder, c.path);
    const std::string byStatfs = platform.FileSystemTypeAt(kCurrentFolder, c.path);
    if (c.type) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(platform.FileSystemType(status.device), c.type);
      EXPECT_EQ(byStatfs, c.type);
    } else {
      EXPECT_FALSE(type.empty());
      EXPECT_FALSE(byStatfs.empty());
    }
  }
}

TEST(PlatformFileSystemType, APlaceThatCannotBeReachedHasNoType) {
  test::TempDir temp;
  EXPECT_EQ(Platform::System().FileSystemTypeAt(kCurrentFolder, (temp / "absent").c_str()), "");
}

TEST(PlatformFileSystemType, ADeviceThatNothingMountsHasNoType) {
  EXPECT_EQ(Platform::System().FileSystemType(makedev(4095, 1048575)), "");
}

// A file held in memory (mapped and locked) is read whole from memory, to its end on a page
// boundary too; once its pages are dropped, the read says so instead of waiting for them.
TEST(PlatformReadResident, ReadsWhatIsInMemoryAndSaysWhenItIsNot) {
  test::TempDir dir;
  const std::string content(2 * 4096, 'r');
  const std::string path = dir.WriteFile("held", content);
  Platform& platform = Platform::System();
  PlatformFd fd(platform);
  ASSERT_EQ(platform.OpenFile(kCurrentFolder, path.c_str(), fd.Out()), 0);
  std::string buffer(3 * 4096, '\0');
  if (platform.ReadResident(fd.Get(), buffer.data(), 1, 0) < 0 && errno == EOPNOTSUPP)
    GTEST_SKIP() << "the file system of " << dir.Path() << " cannot read from memory only";
  void* mapped = mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd.Get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_EQ(mlock(mapped, content.size()), 0) << "cannot lock the file's pages in memory";
  EXPECT_EQ(platform.ReadResident(fd.Get(), buffer.data(), buffer.size(), 0),
            static_cast<long>(content.size()));
  EXPECT_EQ(buffer.substr(0, content.size()), content);
  EXPECT_EQ(platform.ReadResident(fd.Get(), buffer.data(), buffer.size(), 4096), 4096);
  EXPECT_EQ(platform.ReadResident(fd.Get(), buffer.data(), buffer.size(),
                                  static_cast<std::int64_t>(content.size())),
            0);
  munlock(mapped, content.size());
  munmap(mapped, content.size());
  ASSERT_EQ(platform.WriteBack(fd.Get()), 0);
  ASSERT_EQ(platform.DropCached(fd.Get()), 0);
  errno = 0;
  EXPECT_EQ(platform.ReadResident(fd.Get(), buffer.data(), buffer.size(), 0), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace kelvara
