// The result log and the two operations that every writer goes through.
#include "ResultLog.h"

#include "Platform.h"
#include "VerifyState.h"
#include "WindowPort.h"

namespace kelvara {

ResultLog::AppendResult ResultLog::Append(std::string_view block, Platform& platform,
                                          std::atomic<bool>& abortRequested) {
  std::lock_guard lock(mutex_);
  if (full_) return AppendResult::Ignored;
  if (block.size() > limit_ || text_.size() > limit_ - block.size()) {
    text_ += platform.TimeStamp();
    text_ += "  VERIFY TERMINATED - EXCESS ERRORS!\r\n";
    full_ = true;
    abortRequested.store(true);
    return AppendResult::Overflowed;
  }
  text_ += block;
  return AppendResult::Appended;
}

void ResultLog::Clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
  full_ = false;
  outcome_.store(OutcomeNone, std::memory_order_release);
}

std::string ResultLog::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::string ResultLog::TextFrom(std::size_t offset) const {
  std::lock_guard lock(mutex_);
  return offset < text_.size() ? text_.substr(offset) : std::string();
}

bool ResultLog::Full() const {
  std::lock_guard lock(mutex_);
  return full_;
}

void ResultLog::MarkDifferences() {
  std::lock_guard lock(mutex_);
  outcome_.store(OutcomeDifferences, std::memory_order_release);
}

bool ResultLog::MarkMatchIfUndecided() {
  std::lock_guard lock(mutex_);
  if (outcome_.load(std::memory_order_relaxed) == OutcomeNone)
    outcome_.store(OutcomeMatch, std::memory_order_release);
  return outcome_.load(std::memory_order_relaxed) == OutcomeMatch;
}

void ClearLog(VerifyState& state, WindowPort& port) {
  state.log.Clear();
  port.ShowLog();
}

void AppendLog(VerifyState& state, WindowPort& port, std::string_view text) {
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
  AppendFinding(state, port, finding, block);
}

void AppendFinding(VerifyState& state, WindowPort& port, const Finding& finding,
                   std::string_view block) {
  state.log.MarkDifferences();
  ResultLog::AppendResult result = state.log.Append(block, *state.platform, state.abortRequested);
  if (result == ResultLog::AppendResult::Appended) port.NoteFinding(finding);
  if (result != ResultLog::AppendResult::Ignored) port.ShowLog();
}

}  // namespace kelvara
