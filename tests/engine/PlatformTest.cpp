// The real platform's answers that the engine cannot check by itself: the file system type
// of a device, read from the mount table.
#include "Platform.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>

#include "TestSupport.h"

namespace kelvara {
namespace {

TEST(PlatformFileSystemType, NamesTheTypeOfTheMountThatHoldsAPath) {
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
    std::string type = platform.FileSystemType(status.device);
    if (c.type)
      EXPECT_EQ(type, c.type);
    else
      EXPECT_FALSE(type.empty());
  }
}

TEST(PlatformFileSystemType, ADeviceThatNothingMountsHasNoType) {
  EXPECT_EQ(Platform::System().FileSystemType(makedev(4095, 1048575)), "");
}

}  // namespace
}  // namespace kelvara
