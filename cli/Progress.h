// The one-line progress display on standard error: the share of bytes compared during a
// data comparison, a turning sign with the time elapsed otherwise. Shown only when
// standard error is a terminal and --quiet is not given; erased at the end of a run.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "ThreadAnnotations.h"

namespace kelvara::cli {

class Progress {
 public:
  // `enabled` false makes every call do nothing.
  explicit Progress(bool enabled);

  // Redraws the line from the run's byte counters: `compared` 0 means no data comparison
  // has begun. Main thread, once per tick; skips the tick when report output holds the line.
  void Update(double compared, double total);

  // Erases the line; the next Update draws it again. Main thread, at the end of a run.
  void Erase();

  // Runs `write` with the line erased, so that report lines written to the same terminal
  // never land on it. Either thread; the next Update redraws the line.
  void WithLineHidden(const std::function<void()>& write);

  // The line for the given counters and time elapsed, without any terminal control.
  static std::string Text(double compared, double total, std::chrono::seconds elapsed,
                          unsigned frame);

 private:
  void EraseLocked();
  void Draw(const std::string& text);

  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  bool shown_ GUARDED_BY(mutex_) = false;
  unsigned frame_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kelvara::cli
