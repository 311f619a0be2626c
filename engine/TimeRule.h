// When two modified times count as the same. Times compare in whole seconds, exactly,
// except where a file system keeps them in 2-second steps (FAT): a faithful copy there
// lands up to a second away from its original, so whole seconds at most 1 apart are the
// same when either file lies on one. A window that the user gives replaces that rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "FileSystems.h"
#include "Platform.h"

namespace kelvara {

// Whether a file system of type `type` (as the mount table names it) keeps modified
// times in steps of 2 seconds.
bool HasTwoSecondTimes(std::string_view type);

class TimeRule {
 public:
  static constexpr std::int64_t kAutomatic = -1;

  // kAutomatic (the FAT rule above), or the seconds by which times may differ on any file
  // system. Set only while no run is in progress.
  void SetWindow(std::int64_t seconds) { window_ = seconds; }
  std::int64_t Window() const { return window_; }

  // Whether the modified times of `a` and `b` count as the same. The file system of a
  // device is asked of `fileSystems`, which remembers it. Either thread.
  bool Same(Platform& platform, FileSystems& fileSystems, const FileStatus& a,
            const FileStatus& b) const;

 private:
  std::int64_t window_ = kAutomatic;
};

}  // namespace kelvara
