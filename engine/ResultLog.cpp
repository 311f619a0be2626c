// The result log and the two operations that every writer goes through.
#include "ResultLog.h"

#include <algorithm>

#include "Platform.h"
#include "VerifyState.h"
#include "WindowPort.h"

namespace kelvara {

ResultLog::AppendResult ResultLog::Append(std::string_view block, Platform& platform,
                                          std::atomic<bool>& abortRequested,
                                          std::optional<PathSpan> pathInBlock) {
  MutexLock lock(mutex_);
  if (full_) return AppendResult::Ignored;
  // The test is split so that text size plus block size is never summed, which could wrap with
  // kNoLimit; with a limit of 9999, text of 9990 and a block of 20, 9990 > 9979 overflows. The
  // overflow line is then added whatever its length, so the text can end past the limit.
  if (block.size() > limit_ || text_.size() > limit_ - block.size()) {
    text_ += platform.TimeStamp();
    text_ += "  VERIFY TERMINATED - EXCESS ERRORS!\r\n";
    full_ = true;
    abortRequested.store(true);
    return AppendResult::Overflowed;
  }
  // The span is shifted by the text's size before the block goes in, so it counts from the text's
  // start. Appends only ever go at the end, which keeps `paths_` in ascending order, as TextFrom's
  // partition_point needs.
  if (pathInBlock) paths_.push_back({text_.size() + pathInBlock->offset, pathInBlock->size});
  text_ += block;
  return AppendResult::Appended;
}

void ResultLog::Clear() {
  MutexLock lock(mutex_);
  text_.clear();
  paths_.clear();
  full_ = false;
  // The outcome is reset under the mutex, so it cannot interleave with MarkDifferences or
  // MarkMatchIfUndecided.
  outcome_.store(OutcomeNone, std::memory_order_release);
}

std::string ResultLog::Text() const {
  MutexLock lock(mutex_);
  return text_;
}

std::string ResultLog::TextFrom(std::size_t offset, std::vector<PathSpan>* paths) const {
  MutexLock lock(mutex_);
  if (paths) paths->clear();
  // An offset at or past the end yields empty text, and `paths` has already been cleared.
  if (offset >= text_.size()) return std::string();
  if (!paths) return text_.substr(offset);
  // The first path that ends after `offset`; one that began before it is cut there.
  auto path = std::partition_point(paths_.begin(), paths_.end(), [offset](const PathSpan& span) {
    return span.offset + span.size <= offset;
  });
  for (; path != paths_.end(); ++path) {
    std::size_t start = std::max(path->offset, offset);
    paths->push_back({start - offset, path->offset + path->size - start});
  }
  return text_.substr(offset);
}

bool ResultLog::Full() const {
  MutexLock lock(mutex_);
  return full_;
}

void ResultLog::MarkDifferences() {
  MutexLock lock(mutex_);
  outcome_.store(OutcomeDifferences, std::memory_order_release);
}

bool ResultLog::MarkMatchIfUndecided() {
  MutexLock lock(mutex_);
  // Relaxed loads suffice because every writer holds the mutex; the release store pairs with
  // outcome()'s acquire read.
  if (outcome_.load(std::memory_order_relaxed) == OutcomeNone)
    outcome_.store(OutcomeMatch, std::memory_order_release);
  return outcome_.load(std::memory_order_relaxed) == OutcomeMatch;
}

void ClearLog(VerifyState& state, WindowPort& port) {
  state.log.Clear();
  port.ShowLog();
}

void AppendLog(VerifyState& state, WindowPort& port, std::string_view text) {
  // An overflow also shows the log, so the overflow line appears.
  if (state.log.Append(text, *state.platform, state.abortRequested) !=
      ResultLog::AppendResult::Ignored)
    port.ShowLog();
}

void ReportFinding(VerifyState& state, WindowPort& port, FindingKind kind, bool folder,
                   std::string_view path) {
  ReportFinding(state, port, Finding{kind, folder, path});
}

void ReportFinding(VerifyState& state, WindowPort& port, const Finding& finding) {
  std::string_view message = FindingMessage(finding.kind, finding.folder);
  std::string block;
  block.reserve(message.size() + finding.path.size() + 2);
  block.append(message).append(finding.path).append("\r\n");
  // The path follows the message directly, so its offset in the block is the message's size.
  AppendFinding(state, port, finding, block, PathSpan{message.size(), finding.path.size()});
}

void AppendFinding(VerifyState& state, WindowPort& port, const Finding& finding,
                   std::string_view block, std::optional<PathSpan> pathInBlock) {
  // The outcome is set before appending, so a finding still counts when its block is dropped or
  // ignored.
  state.log.MarkDifferences();
  ResultLog::AppendResult result =
      state.log.Append(block, *state.platform, state.abortRequested, pathInBlock);
  // Only a block that fitted is noted; an overflow shows the log but notes nothing.
  if (result == ResultLog::AppendResult::Appended) port.NoteFinding(finding);
  if (result != ResultLog::AppendResult::Ignored) port.ShowLog();
}

std::string WithLineFeeds(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  return lines;
}

}  // namespace kelvara
