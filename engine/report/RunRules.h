// The rules that a run's options carry: when two modified times count as the same, and
// which spellings of a name count as one entry. Set by the front end before a run, fixed
// while it runs. The file checks apply the time rule (checks/TimeRule.cpp); the walk pairs
// names by the name rules (walk/NamePairing.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "system/FileSystems.h"
#include "system/Platform.h"

namespace kelvara {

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

// Which spellings of a name count as the same entry. Set only while no run is in progress.
struct NameRules {
  bool unicodeForms = false;  // names equal in NFC are one entry
  bool ignoreCase = false;    // names equal under simple case folding are one entry
  bool Pairs() const { return unicodeForms || ignoreCase; }
};

}  // namespace kelvara
