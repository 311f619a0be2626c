// The window port for a terminal.
#include "TerminalPort.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Progress.h"
#include "StopSignals.h"
#include "TerminalEscape.h"
#include "TerminalOutput.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"

namespace kelvara::cli {
namespace {

void Say(const std::string& text) {
  WriteAll(STDERR_FILENO, text);
}

// How waiting for an answer ended.
enum class LineResult { Line, End, Stopped };

// Reads one line from standard input into `line`, watching for a stop signal meanwhile.
LineResult ReadAnswer(std::string* line) {
  for (;;) {
    if (TakeStopSignal()) return LineResult::Stopped;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 50);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return LineResult::End;
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineResult::End;
    if (c == '\n') return LineResult::Line;
    *line += c;
  }
}

}  // namespace

std::string TerminalFindingText(const Finding& finding, bool escape, bool utf8) {
  // A path never holds the CR LF that ends its block, so its line feeds are its own.
  if (!escape || !finding.verdict.empty()) return WithLineFeeds(FindingText(finding));
  return WithLineFeeds(FindingMessage(finding)) + EscapeForTerminal(finding.path, utf8) + '\n' +
         WithLineFeeds(MetadataLines(finding));
}

TerminalPort::TerminalPort(VerifyState& state, Progress& progress, bool assumeYes, ReportForm form)
    : state_(state),
      progress_(progress),
      assumeYes_(assumeYes),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
      localeIsUtf8_(stdoutIsTerminal_ && LocaleIsUtf8()),
      form_(form) {}

void TerminalPort::ShowLog() {
  // Asked before the port's lock is taken: the log tells the port under its own lock.
  const bool cleared = state_.log.Size() == 0;
  MutexLock lock(mutex_);
  // A log cleared before output starts (the same-path question answered no) leaves
  // nothing to write.
  if (holding_ && cleared) {
    pending_.clear();
    early_.clear();
  }
  Flush();
}

void TerminalPort::Flush() {
  if (holding_ || writing_) return;
  writing_ = true;
  while (!pending_.empty() && !outputFailed_.load()) {
    std::string text = std::exchange(pending_, std::string());
    // Written without the lock, so that a thread with more text never waits for a slow
    // reader; it leaves its text to this loop instead.
    mutex_.Unlock();
    bool written = Write(text);
    mutex_.Lock();
    if (!written) {
      outputFailed_.store(true);
      state_.abortRequested.store(true);
    }
  }
  // What failed to go out is dropped: nothing more is written.
  if (outputFailed_.load()) pending_.clear();
  writing_ = false;
}

void TerminalPort::NoteLine(std::string_view text) {
  MutexLock lock(mutex_);
  if (holding_) early_ += WithLineFeeds(text);
  if (form_ == ReportForm::Text) pending_ += WithLineFeeds(text);
}

void TerminalPort::NoteFinding(const Finding& finding) {
  counts_[static_cast<std::size_t>(finding.kind)].fetch_add(1, std::memory_order_relaxed);
  if (finding.nameMatch == NameMatch::UnicodeForm) unicodeForms_.fetch_add(1);
  if (finding.merged) {
    merged_.fetch_add(1);
  } else if (finding.nameMatch == NameMatch::Case) {
    cases_.fetch_add(1);
    if (finding.secondFoldsCase) casesOnFoldingCopy_.fetch_add(1);
  }
  if (finding.kind == FindingKind::Time && finding.timeShiftHours != 0) {
    timeShifts_.fetch_add(1);
    const int hours = finding.timeShiftHours < 0 ? -finding.timeShiftHours : finding.timeShiftHours;
    if (hours < 32) shiftHours_.fetch_or(std::uint32_t{1} << hours);
  }
  std::string text = form_ == ReportForm::JsonLines
                         ? JsonFindingLine(finding)
                         : TerminalFindingText(finding, stdoutIsTerminal_, localeIsUtf8_);
  MutexLock lock(mutex_);
  if (holding_) early_ += WithLineFeeds(FindingText(finding));
  if (outputFailed_.load()) return;
  pending_ += text;
}

void TerminalPort::NoteStage(const StageChange& change) {
  stage_.store(change.stage);
}

std::string TerminalPort::EarlyText() const {
  MutexLock lock(mutex_);
  return early_;
}

TerminalPort::Explained TerminalPort::Explanations() const {
  return Explained{unicodeForms_.load(), cases_.load(),      casesOnFoldingCopy_.load(),
                   timeShifts_.load(),   shiftHours_.load(), merged_.load()};
}

FindingCounts TerminalPort::Counts() const {
  FindingCounts counts{};
  for (std::size_t kind = 0; kind < counts.size(); ++kind) counts[kind] = counts_[kind].load();
  return counts;
}

void TerminalPort::WriteSummary(const RunCounts& run, int exitStatus) {
  if (form_ != ReportForm::JsonLines) return;
  MutexLock lock(mutex_);
  holding_ = false;
  if (!outputFailed_.load())
    pending_ += JsonSummaryLine(Counts(), run, state_.deviceReads.Figures(), exitStatus);
  Flush();
}

bool TerminalPort::Write(const std::string& text) {
  // A pre-flight message ends the log without a line end.
  std::string block = text.back() == '\n' ? text : text + '\n';
  if (!stdoutIsTerminal_) return WriteToStdout(block);
  bool written = false;
  progress_.WithLineHidden([&] { written = WriteToStdout(block); });
  return written;
}

bool TerminalPort::WriteToStdout(const std::string& text) {
  if (WriteAll(STDOUT_FILENO, text)) return true;
  // A reader that has gone (`| head`) is an ordinary end, not an error to report.
  if (errno != EPIPE)
    Say(std::string("kelvara-verify: cannot write the report: ") + std::strerror(errno) + "\n");
  return false;
}

void TerminalPort::StartOutput() {
  MutexLock lock(mutex_);
  holding_ = false;
  Flush();
}

bool TerminalPort::AskYesNo(const std::string& question) {
  if (assumeYes_) return true;
  if (isatty(STDIN_FILENO) != 1) {
    answeredNoForUser_ = true;
    return false;
  }
  Say(question + " [y/N] ");
  std::string answer;
  switch (ReadAnswer(&answer)) {
    case LineResult::Stopped:
      stoppedAtQuestion_ = true;
      Say("\n");
      return false;
    case LineResult::End:
      Say("\n");
      return false;
    case LineResult::Line:
      break;
  }
  std::size_t first = answer.find_first_not_of(" \t");
  return first != std::string::npos && (answer[first] == 'y' || answer[first] == 'Y');
}

}  // namespace kelvara::cli
