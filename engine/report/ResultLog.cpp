// The result log.
#include "report/ResultLog.h"

#include "report/WindowPort.h"
#include "system/Platform.h"

namespace kelvara {

// Every byte counts in size_; only the text stops growing when the log keeps none or has passed
// its limit.
void ResultLog::Add(std::string_view text) {
  if (keepsText_ && !pastLimit_) text_ += text;
  size_ += text.size();
}

ResultLog::AppendResult ResultLog::Append(std::string_view block, Platform& platform,
                                          std::atomic<bool>& abortRequested, WindowPort* tell,
                                          const Finding* finding) {
  MutexLock lock(mutex_);
  if (full_) return AppendResult::Ignored;
  AppendResult result = AppendResult::Appended;
  // Written so the sum cannot overflow: with limit 9999, size 9990 and a 20-byte block, 9990 >
  // 9979 and the block does not fit. kNoLimit never trips it, and once pastLimit_ is set the check
  // is skipped, so every later block is counted and told.
  if (!pastLimit_ && (block.size() > limit_ || size_ > limit_ - block.size())) {
    const std::string overflow = platform.TimeStamp() + "  VERIFY TERMINATED - EXCESS ERRORS!\r\n";
    Add(overflow);
    // The overflow line joins the text even though it takes it past the limit.
    if (!goesOnPastLimit_) {
      full_ = true;
      abortRequested.store(true);
      if (tell) tell->NoteLine(overflow);
      return AppendResult::Overflowed;
    }
    pastLimit_ = true;
    result = AppendResult::Overflowed;
  }
  Add(block);
  if (tell) {
    if (finding)
      tell->NoteFinding(*finding);
    else
      tell->NoteLine(block);
  }
  return result;
}

void ResultLog::Clear() {
  MutexLock lock(mutex_);
  text_.clear();
  // shrink_to_fit gives back the memory of a long text.
  text_.shrink_to_fit();
  size_ = 0;
  full_ = false;
  pastLimit_ = false;
  outcome_.store(OutcomeNone, std::memory_order_release);
}

std::string ResultLog::Text() const {
  MutexLock lock(mutex_);
  return text_;
}

std::size_t ResultLog::Size() const {
  MutexLock lock(mutex_);
  return size_;
}

bool ResultLog::PastLimit() const {
  MutexLock lock(mutex_);
  return pastLimit_;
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
  // Under the mutex, so no MarkDifferences can slip in between the check and the store.
  if (outcome_.load(std::memory_order_relaxed) == OutcomeNone)
    outcome_.store(OutcomeMatch, std::memory_order_release);
  return outcome_.load(std::memory_order_relaxed) == OutcomeMatch;
}

std::string WithLineFeeds(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  return lines;
}

}  // namespace kelvara
