// The time rule on times at the far ends of 64 bits: any pair of times against any window
// is compared by its true distance, never by a difference that overflows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "TestSupport.h"
#include "checks/TimeRule.h"
#include "system/FileSystems.h"

namespace kelvara {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kAuto = TimeRule::kAutomatic;

// Both files on one file system of the type the test gives.
class TypedPlatform : public test::FixedClockPlatform {
 public:
  std::string type = "ext4";
  std::string FileSystemType(std::uint64_t /*device*/) override { return type; }
};

FileStatus At(std::int64_t seconds) {
  FileStatus status;
  status.mtime = seconds;
  status.device = 1;
  return status;
}

TEST(TimeRule, ComparesTimesAtTheFarEndsOfSixtyFourBitsByTheirTrueDistance) {
  struct Case {
    const char* name;
    std::int64_t first, second;
    std::int64_t window;
    const char* fileSystem;
    bool same;
  };
  const Case cases[] = {
      {"smallest against a time of today, window 0", kMin, 1'700'000'000, 0, "ext4", false},
      {"a time of today against the smallest, window 0", 1'700'000'000, kMin, 0, "ext4", false},
      {"smallest against the largest, window 0", kMin, kMax, 0, "ext4", false},
      {"largest against the smallest, widest window", kMax, kMin, kMax, "ext4", false},
      {"smallest against -1, widest window", kMin, -1, kMax, "ext4", true},
      {"smallest against 0, widest window", kMin, 0, kMax, "ext4", false},
      {"largest against 0, widest window", kMax, 0, kMax, "ext4", true},
      {"largest against -1, widest window", kMax, -1, kMax, "ext4", false},
      {"smallest against itself, window 0", kMin, kMin, 0, "ext4", true},
      {"largest against itself, window 0", kMax, kMax, 0, "ext4", true},
      {"smallest against one past it, window 1", kMin, kMin + 1, 1, "ext4", true},
      {"largest against one before it, window 0", kMax, kMax - 1, 0, "ext4", false},
      {"largest against one before it, window 1", kMax - 1, kMax, 1, "ext4", true},
      {"smallest against the largest, automatic, FAT", kMin, kMax, kAuto, "vfat", false},
      {"largest against the smallest, automatic, ext4", kMax, kMin, kAuto, "ext4", false},
      {"smallest against one past it, automatic, FAT", kMin + 1, kMin, kAuto, "vfat", true},
      {"largest against one before it, automatic, ext4", kMax, kMax - 1, kAuto, "ext4", false},
      {"a time of today against the largest, window 3", 1'700'000'000, kMax, 3, "ext4", false},
  };
  TypedPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.type = c.fileSystem;
    FileSystems fileSystems;
    TimeRule rule;
    rule.SetWindow(c.window);
    EXPECT_EQ(rule.Same(platform, fileSystems, At(c.first), At(c.second)), c.same);
  }
}

}  // namespace
}  // namespace kelvara
