// The result log: the one growing report of a run, its size limit and its outcome.
// Both threads append to it; one mutex serialises every append and every change of the
// outcome, and the outcome can also be read without it (the window paints from it).
// A log keeps its text for a front end that shows it whole (the window); one that writes
// each block as it comes (the terminal) has the log count the text's length only, so that
// the limit holds exactly as the window's does, in the same memory whatever the report's
// size.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "report/Finding.h"
#include "report/Outcome.h"
#include "system/Mutex.h"

namespace kelvara {

class Platform;
class WindowPort;

class ResultLog {
 public:
  // The window's status box shows at most this many characters.
  static constexpr std::size_t kWindowLimit = 9999;
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  enum class AppendResult { Appended, Overflowed, Ignored };

  explicit ResultLog(std::size_t limit = kWindowLimit) : limit_(limit) {}

  // Appends one whole block. A block that would take the text past the limit is dropped
  // entirely; the overflow line (time from `platform`) takes its place, the log becomes
  // full and `abortRequested` is raised. A full log ignores every append. With `tell`, the
  // block that joins the log, or the overflow line, is handed to it under the lock, so that
  // it sees the blocks in the log's order: as `finding` (NoteFinding), when the block
  // reports one, else as text (NoteLine). A log that goes on past its limit (GoOnPastLimit)
  // instead ends its kept text with the overflow line, which it tells no one, and from then
  // on tells `tell` of every block without keeping it; the run goes on.
  AppendResult Append(std::string_view block, Platform& platform, std::atomic<bool>& abortRequested,
                      WindowPort* tell = nullptr, const Finding* finding = nullptr)
      EXCLUDES(mutex_);

  // Empty text, not full, outcome OutcomeNone.
  void Clear() EXCLUDES(mutex_);

  // The text, when the log keeps it; else empty.
  std::string Text() const EXCLUDES(mutex_);
  // The length of the text, kept or not.
  std::size_t Size() const EXCLUDES(mutex_);
  bool Full() const EXCLUDES(mutex_);

  // Lock-free read for painting.
  Outcome outcome() const { return outcome_.load(std::memory_order_acquire); }
  // A difference or failure is about to be reported.
  void MarkDifferences() EXCLUDES(mutex_);
  // A run ended confirming a match: OutcomeMatch unless a difference was already reported.
  // Returns whether the outcome is now OutcomeMatch.
  bool MarkMatchIfUndecided() EXCLUDES(mutex_);

  // Set only while no run is in progress.
  void SetLimit(std::size_t limit) { limit_ = limit; }
  std::size_t Limit() const { return limit_; }
  // Whether the log keeps its text (the default) or counts its length only. Set only while
  // no run is in progress, on an empty log.
  void KeepText(bool keep) { keepsText_ = keep; }
  bool KeepsText() const { return keepsText_; }
  // Whether the limit bounds the kept text only (true) rather than the run (the default).
  // Set only while no run is in progress.
  void GoOnPastLimit(bool goOn) { goesOnPastLimit_ = goOn; }
  // Whether a log that goes on past its limit has passed it: its text ends with the
  // overflow line, and the blocks since are not in it.
  bool PastLimit() const EXCLUDES(mutex_);

 private:
  void Add(std::string_view text) REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);  // empty unless keepsText_
  std::size_t size_ GUARDED_BY(mutex_) = 0;
  bool full_ GUARDED_BY(mutex_) = false;
  bool pastLimit_ GUARDED_BY(mutex_) = false;
  std::atomic<Outcome> outcome_{OutcomeNone};
  std::size_t limit_;
  bool keepsText_ = true;
  bool goesOnPastLimit_ = false;
};

// `text` (the log's, or a part of it) with each CR LF that ends a line made a bare LF, for
// displays whose line break is one; any other CR stays. Any thread.
std::string WithLineFeeds(std::string_view text);

}  // namespace kelvara
