// The rule by which two modified times count as the same.
#include "checks/TimeRule.h"

#include <algorithm>
#include <string>

namespace kelvara {

bool HasTwoSecondTimes(std::string_view type) {
  // The kernel's FAT drivers, and FAT through FUSE.
  for (std::string_view fat : {"vfat", "msdos", "umsdos", "fuse.fusefat", "fuse.dosfs"})
    if (type == fat) return true;
  return false;
}

bool TimeRule::Same(Platform& platform, FileSystems& fileSystems, const FileStatus& a,
                    const FileStatus& b) const {
  if (a.mtime == b.mtime) return true;
  if (!shifts_.empty()) {
    const std::optional<int> hours = ShiftHours(platform, fileSystems, a, b);
    if (hours &&
        std::find(shifts_.begin(), shifts_.end(), *hours < 0 ? -*hours : *hours) != shifts_.end())
      return true;
  }
  // The distance of any two 64-bit times fits in 64 unsigned bits; the signed difference
  // of times at the far ends would overflow.
  const auto later = static_cast<std::uint64_t>(std::max(a.mtime, b.mtime));
  const auto earlier = static_cast<std::uint64_t>(std::min(a.mtime, b.mtime));
  const std::uint64_t apart = later - earlier;
  if (window_ != kAutomatic) return apart <= static_cast<std::uint64_t>(window_);
  return apart <= 1 && (HasTwoSecondTimes(fileSystems.Type(platform, a.device)) ||
                        HasTwoSecondTimes(fileSystems.Type(platform, b.device)));
}

std::int64_t TimeRule::WindowFor(Platform& platform, FileSystems& fileSystems, const FileStatus& a,
                                 const FileStatus& b) const {
  if (window_ != kAutomatic) return window_;
  return HasTwoSecondTimes(fileSystems.Type(platform, a.device)) ||
                 HasTwoSecondTimes(fileSystems.Type(platform, b.device))
             ? 1
             : 0;
}

std::optional<int> TimeRule::ShiftHours(Platform& platform, FileSystems& fileSystems,
                                        const FileStatus& a, const FileStatus& b) const {
  // Times so far apart that their difference overflows are no shift.
  std::int64_t apart = 0;
  if (__builtin_sub_overflow(b.mtime, a.mtime, &apart)) return std::nullopt;
  constexpr std::int64_t kHour = 3600;
  const std::int64_t limit = (kLargestShift + 1) * kHour;
  if (apart > limit || apart < -limit) return std::nullopt;
  const std::int64_t hours = (apart >= 0 ? apart + kHour / 2 : apart - kHour / 2) / kHour;
  if (hours == 0 || hours > kLargestShift || hours < -kLargestShift) return std::nullopt;
  const std::int64_t off = apart - hours * kHour;
  if ((off < 0 ? -off : off) > WindowFor(platform, fileSystems, a, b)) return std::nullopt;
  return static_cast<int>(hours);
}

}  // namespace kelvara
