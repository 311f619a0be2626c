// The real platform's answers that the engine cannot check by itself: the file system type
// of a device, read from the mount table or asked of statfs.
#include "system/Platform.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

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

}  // namespace
}  // namespace kelvara
