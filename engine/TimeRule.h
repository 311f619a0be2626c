// When two modified times count as the same. Times compare in whole seconds, exactly,
// except where a file system keeps them in 2-second steps (FAT): a faithful copy there
// lands up to a second away from its original, so whole seconds at most 1 apart are the
// same when either file lies on one. A window that the user gives replaces that rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "FileSystemTypes.h"
#include "Platform.h"

namespace kelvara {

// Whether a file system of type `type` (as the mount table names it) keeps modified
// times in steps of 2 seconds.
bool HasTwoSecondTimes(std::string_view type);

class TimeRule {
 public:
  static constexpr std::int64_t kAutomatic = -1;

  // The FAT rule asks `types` for the file system of each device.
  explicit TimeRule(FileSystemTypes& types) : types_(types) {}

  // kAutomatic (the FAT rule above), or the seconds by which times may differ on any file
  // system. Set only while no run is in progress.
  void SetWindow(std::int64_t seconds) { window_ = seconds; }
  std::int64_t Window() const { return window_; }

  // Whether the modified times of `a` and `b` count as the same. Either thread.
  bool Same(Platform& platform, const FileStatus& a, const FileStatus& b);

 private:
  bool TwoSecondSteps(Platform& platform, std::uint64_t device) {
    return HasTwoSecondTimes(types_.Of(platform, device));
  }

  std::int64_t window_ = kAutomatic;
  FileSystemTypes& types_;
};

}  // namespace kelvara
