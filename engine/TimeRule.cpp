// The rule by which two modified times count as the same.
#include "TimeRule.h"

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
  // The distance of any two 64-bit times fits in 64 unsigned bits; the signed difference
  // of times at the far ends would overflow.
  const auto later = static_cast<std::uint64_t>(std::max(a.mtime, b.mtime));
  const auto earlier = static_cast<std::uint64_t>(std::min(a.mtime, b.mtime));
  const std::uint64_t apart = later - earlier;
  if (window_ != kAutomatic) return apart <= static_cast<std::uint64_t>(window_);
  return apart <= 1 && (HasTwoSecondTimes(fileSystems.Type(platform, a.device)) ||
                        HasTwoSecondTimes(fileSystems.Type(platform, b.device)));
}

}  // namespace kelvara
