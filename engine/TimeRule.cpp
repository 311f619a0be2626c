// The rule by which two modified times count as the same.
#include "TimeRule.h"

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
  const std::int64_t apart = a.mtime > b.mtime ? a.mtime - b.mtime : b.mtime - a.mtime;
  if (window_ != kAutomatic) return apart <= window_;
  return apart <= 1 && (HasTwoSecondTimes(fileSystems.Type(platform, a.device)) ||
                        HasTwoSecondTimes(fileSystems.Type(platform, b.device)));
}

}  // namespace kelvara
