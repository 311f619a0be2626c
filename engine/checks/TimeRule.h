// When two modified times count as the same. Times compare in whole seconds, exactly,
// except where a file system keeps them in 2-second steps (FAT): a faithful copy there
// lands up to a second away from its original, so whole seconds at most 1 apart are the
// same when either file lies on one. A window that the user gives replaces that rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "system/FileSystems.h"
#include "system/Platform.h"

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

  // Whole hours by which times may be shifted and still count as the same, either way
  // (a FAT drive keeps local time: a change of time zone or of daylight saving moves every
  // file by an hour). Empty: none. Set only while no run is in progress.
  void SetShifts(std::vector<int> hours) { shifts_ = std::move(hours); }
  const std::vector<int>& Shifts() const { return shifts_; }

  // Whether the modified times of `a` and `b` count as the same. The file system of a
  // device is asked of `fileSystems`, which remembers it. Either thread.
  bool Same(Platform& platform, FileSystems& fileSystems, const FileStatus& a,
            const FileStatus& b) const;

  // The whole hours, 1 to kLargestShift either way, by which `b`'s time lies from `a`'s
  // within the window (later: positive); none when the difference is no such shift. It
  // explains a time finding, whether or not the shift is one that counts as the same.
  // Either thread.
  std::optional<int> ShiftHours(Platform& platform, FileSystems& fileSystems, const FileStatus& a,
                                const FileStatus& b) const;

  // The largest shift between two time zones' clocks (UTC-12 to UTC+14).
  static constexpr int kLargestShift = 26;

 private:
  // The seconds by which times may differ for files on the file systems of `a` and `b`.
  std::int64_t WindowFor(Platform& platform, FileSystems& fileSystems, const FileStatus& a,
                         const FileStatus& b) const;

  std::int64_t window_ = kAutomatic;
  std::vector<int> shifts_;
};

}  // namespace kelvara
