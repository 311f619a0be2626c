// The result log: the one growing report of a run, its size limit and its outcome.
// Both threads append to it; one mutex serialises every append and every change of the
// outcome, and the outcome can also be read without it (the window paints from it).
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Finding.h"
#include "Outcome.h"
#include "Mutex.h"

namespace kelvara {

class Platform;
class WindowPort;
struct VerifyState;

// Where a path lies in the log's text: a front end that must show names apart from the
// messages around them (a terminal escapes their control characters) finds them by it.
struct PathSpan {
  std::size_t offset;
  std::size_t size;
};

class ResultLog {
 public:
  // The window's status box shows at most this many characters.
  static constexpr std::size_t kWindowLimit = 9999;
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  enum class AppendResult { Appended, Overflowed, Ignored };

  explicit ResultLog(std::size_t limit = kWindowLimit) : limit_(limit) {}

  // Appends one whole block. A block that would take the text past the limit is dropped
  // entirely; the overflow line (time from `platform`) takes its place, the log becomes
  // full and `abortRequested` is raised. A full log ignores every append. `pathInBlock`:
  // where the block names a path, counted from the block's start.
  AppendResult Append(std::string_view block, Platform& platform, std::atomic<bool>& abortRequested,
                      std::optional<PathSpan> pathInBlock = std::nullopt) EXCLUDES(mutex_);

  // Empty text, not full, outcome OutcomeNone.
  void Clear() EXCLUDES(mutex_);

  std::string Text() const EXCLUDES(mutex_);
  // The text from byte `offset` on (empty when the text is not that long); with `paths`,
  // also where the paths lie in it, counted from `offset`, in order.
  std::string TextFrom(std::size_t offset, std::vector<PathSpan>* paths = nullptr) const
      EXCLUDES(mutex_);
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

 private:
  mutable Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
  std::vector<PathSpan> paths_ GUARDED_BY(mutex_);  // in `text_`, in order
  bool full_ GUARDED_BY(mutex_) = false;
  std::atomic<Outcome> outcome_{OutcomeNone};
  std::size_t limit_;
};

// Empties the log and shows the empty text. Window thread, never during a run.
void ClearLog(VerifyState& state, WindowPort& port);

// Appends one block to the run's log and shows the log. Either thread.
void AppendLog(VerifyState& state, WindowPort& port, std::string_view text);

// Reports one finding: sets the outcome to OutcomeDifferences, then appends its message
// (FindingMessage), the path and CR LF as one block, the path marked as one. Worker thread.
void ReportFinding(VerifyState& state, WindowPort& port, FindingKind kind, bool folder,
                   std::string_view path);
void ReportFinding(VerifyState& state, WindowPort& port, const Finding& finding);

// Sets the outcome to OutcomeDifferences, appends `block`, the text that reports
// `finding`, and tells the port of the finding if the block fitted. Either thread.
// `pathInBlock`: where the block names the finding's path, if it does.
void AppendFinding(VerifyState& state, WindowPort& port, const Finding& finding,
                   std::string_view block, std::optional<PathSpan> pathInBlock = std::nullopt);

// `text` (the log's, or a part of it) with each CR LF that ends a line made a bare LF, for
// displays whose line break is one; any other CR stays. Any thread.
std::string WithLineFeeds(std::string_view text);

}  // namespace kelvara
