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
#include "VerifyState.h"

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

std::string TerminalText(const std::string& logText, const std::vector<PathSpan>& paths,
                         bool utf8) {
  std::string text;
  std::size_t done = 0;
  // A path never holds the CR LF that ends its line, so no CR LF is cut apart here.
  for (const PathSpan& path : paths) {
    text += WithLineFeeds(std::string_view(logText).substr(done, path.offset - done));
    text += EscapeForTerminal(std::string_view(logText).substr(path.offset, path.size), utf8);
    done = path.offset + path.size;
  }
  return text + WithLineFeeds(std::string_view(logText).substr(done));
}

TerminalPort::TerminalPort(VerifyState& state, Progress& progress, bool assumeYes, ReportForm form)
    : state_(state),
      progress_(progress),
      assumeYes_(assumeYes),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
      localeIsUtf8_(stdoutIsTerminal_ && LocaleIsUtf8()),
      form_(form) {}

void TerminalPort::ShowLog() {
  if (form_ == ReportForm::JsonLines) return;
  MutexLock lock(mutex_);
  pending_ = true;
  if (holding_ || writing_) return;
  writing_ = true;
  while (pending_ && !outputFailed_.load()) {
    pending_ = false;
    // Paths are escaped on a terminal only: a pipe or a file gets them as they are.
    std::vector<PathSpan> paths;
    std::string text = state_.log.TextFrom(written_, stdoutIsTerminal_ ? &paths : nullptr);
    written_ += text.size();
    if (text.empty()) continue;
    // Written without the lock, so that a thread with more text never waits for a slow
    // reader; it leaves its text to this loop instead.
    lock.Unlock();
    bool written = Write(TerminalText(text, paths, localeIsUtf8_));
    lock.Lock();
    if (!written) {
      outputFailed_.store(true);
      state_.abortRequested.store(true);
    }
  }
  writing_ = false;
}

void TerminalPort::NoteFinding(const Finding& finding) {
  counts_[static_cast<std::size_t>(finding.kind)].fetch_add(1, std::memory_order_relaxed);
  if (finding.nameMatch == NameMatch::UnicodeForm) unicodeForms_.fetch_add(1);
  if (finding.nameMatch == NameMatch::Case) {
    cases_.fetch_add(1);
    if (finding.secondFoldsCase) casesOnFoldingCopy_.fetch_add(1);
  }
  if (finding.kind == FindingKind::Time && finding.timeShiftHours != 0) {
    timeShifts_.fetch_add(1);
    const int hours = finding.timeShiftHours < 0 ? -finding.timeShiftHours : finding.timeShiftHours;
    if (hours < 32) shiftHours_.fetch_or(std::uint32_t{1} << hours);
  }
  if (form_ != ReportForm::JsonLines) return;
  std::string line = JsonFindingLine(finding);
  MutexLock lock(mutex_);
  WriteJsonLines(line);
}

TerminalPort::Explained TerminalPort::Explanations() const {
  return Explained{unicodeForms_.load(), cases_.load(), casesOnFoldingCopy_.load(),
                   timeShifts_.load(), shiftHours_.load()};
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
  std::string lines = std::move(heldJson_) +
                      JsonSummaryLine(Counts(), run, state_.deviceReads.Figures(), exitStatus);
  heldJson_.clear();
  WriteJsonLines(lines);
}

void TerminalPort::WriteJsonLines(const std::string& lines) {
  // Findings come from one thread at a time, and the summary after them all, so writing
  // with the lock held keeps the lines whole and in order without holding anyone up.
  if (holding_) {
    heldJson_ += lines;
    return;
  }
  if (outputFailed_.load() || Write(lines)) return;
  outputFailed_.store(true);
  state_.abortRequested.store(true);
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
  if (WriteLettingStopsIn(STDOUT_FILENO, text)) return true;
  // A reader that has gone (`| head`) is an ordinary end, not an error to report.
  if (errno != EPIPE)
    Say(std::string("kelvara-verify: cannot write the report: ") + std::strerror(errno) + "\n");
  return false;
}

void TerminalPort::StartOutput() {
  {
    MutexLock lock(mutex_);
    holding_ = false;
    if (!heldJson_.empty()) WriteJsonLines(std::exchange(heldJson_, std::string()));
  }
  ShowLog();
}

void TerminalPort::EnableControls(bool enable) {
  controlsEnabled_.store(enable);
}

void TerminalPort::StartProgressTimer() {
  // The main thread's loop is the timer: it ticks every 50 ms while the run lasts.
  timerStarted_.store(true);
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
