// The one-line progress display on standard error: while folders and files are checked,
// the counts so far with the time elapsed; while file data is compared, the share of bytes,
// the rate and the time left (ProgressLine.h). Shown only when standard error is a terminal
// and --quiet is not given; erased before any report text and at the end of a run, after
// which one closing line gives the run's counts, terminal or not.
#pragma once

#include <chrono>
#include <functional>

#include <string>

#include "ProgressLine.h"
#include "RateMeter.h"
#include "system/Mutex.h"

namespace kelvara::cli {

class Progress {
 public:
  // `enabled` false makes every call but Close do nothing.
  explicit Progress(bool enabled);

  // What a run is doing: checking folders and files, comparing file data, or recording a
  // tree into a manifest.
  enum class Stage { Walk, Data, Record };

  // Redraws the line from the run's counts for its stage. Main thread, once per tick; draws
  // at most every kRedraw, and skips the tick when report output holds the line.
  void Update(const RunCounts& counts, Stage stage) EXCLUDES(mutex_);

  // Erases the line; the next Update draws it again. Main thread, at the end of a run.
  void Erase() EXCLUDES(mutex_);

  // Runs `write` with the line erased, so that report lines written to the same terminal
  // never land on it. Either thread; the next Update redraws the line.
  void WithLineHidden(const std::function<void()>& write) EXCLUDES(mutex_);

  // Erases the line and writes the closing line (ClosingLine) with the time since the
  // display was made, whether the line was shown or not: a log of standard error keeps the
  // counts too. Main thread, once the run has ended, unless --quiet is given.
  void Close(const RunCounts& counts, bool dataCompared) EXCLUDES(mutex_);

  static constexpr std::chrono::milliseconds kRedraw{250};

 private:
  void UpdateLocked(const RunCounts& counts, Stage stage) REQUIRES(mutex_);
  void EraseLocked() REQUIRES(mutex_);
  void Draw(const std::string& text) REQUIRES(mutex_);

  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  Mutex mutex_;
  bool shown_ GUARDED_BY(mutex_) = false;
  std::string drawn_ GUARDED_BY(mutex_);  // the text of the line on show
  std::chrono::steady_clock::time_point lastDraw_ GUARDED_BY(mutex_);
  RateMeter meter_ GUARDED_BY(mutex_);
};

}  // namespace kelvara::cli
