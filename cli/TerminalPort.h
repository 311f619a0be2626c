// The window port for a terminal: the report goes to standard output block by block (the
// log's text, or with --json a JSON line per finding and a last line with the verdict), the
// same-path question is asked on the terminal, and the window's controls and timer are
// only noted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "JsonReport.h"
#include "ResultLog.h"
#include "Mutex.h"
#include "WindowPort.h"

namespace kelvara {
struct VerifyState;
}

namespace kelvara::cli {

class Progress;

// What standard output carries.
enum class ReportForm { Text, JsonLines };

class TerminalPort : public WindowPort {
 public:
  // `assumeYes`: answer yes to the same-path question without asking. Output starts held
  // (see StartOutput). Both references must outlive the port.
  TerminalPort(VerifyState& state, Progress& progress, bool assumeYes,
               ReportForm form = ReportForm::Text);

  // Text: writes the text appended to the log since the last write, once, with CR LF as
  // LF; a text that ends without a line end gets one. Either thread; never waits for
  // another writer: the thread already writing takes the new text along. When standard
  // output fails (a closed pipe), raises abortRequested and writes nothing more.
  // On a terminal the paths in it are escaped (EscapeForTerminal), elsewhere left as they are.
  // JSON Lines: writes nothing; the findings have their own lines.
  void ShowLog() override EXCLUDES(mutex_);

  // Counts the finding; JSON Lines: writes its line. Text: nothing more, the log says it.
  void NoteFinding(const Finding& finding) override EXCLUDES(mutex_);

  // JSON Lines: writes the last line, with the verdict, the counts, what `run` compared
  // and `exitStatus`, after anything still held. Text: nothing. Main thread, once the run
  // has ended.
  void WriteSummary(const RunCounts& run, int exitStatus) EXCLUDES(mutex_);

  void EnableControls(bool enable) override;
  void StartProgressTimer() override;

  // Yes with `assumeYes`; else asks on standard error with [y/N] and reads the answer
  // from standard input when that is a terminal; else no. A stop signal while waiting
  // counts as no and is noted (StoppedAtQuestion). Main thread.
  bool AskYesNo(const std::string& question) override;

  // Until this is called, ShowLog writes nothing, so that a log that the same-path question
  // clears again leaves standard output empty. Writes what has been held. Main thread,
  // after StartVerify returns.
  void StartOutput() EXCLUDES(mutex_);

  // The findings noted so far, by kind. Either thread.
  FindingCounts Counts() const;

  // What the findings noted so far explain of themselves (Finding's explanations).
  struct Explained {
    std::size_t unicodeForms = 0;        // MISSING or EXTRA held in another form
    std::size_t cases = 0;               // MISSING or EXTRA held in another case
    std::size_t casesOnFoldingCopy = 0;  // of those, where PATH2's folder ignores case
    std::size_t timeShifts = 0;          // TIME findings a whole number of hours off
    std::uint32_t shiftHours = 0;        // bit N: a shift of N hours, either way
  };
  Explained Explanations() const;

  // Whether writing the report failed; the run was then asked to stop.
  bool OutputFailed() const { return outputFailed_.load(); }
  // Whether the same-path question was answered no without asking anyone.
  bool AnsweredNoForUser() const { return answeredNoForUser_; }
  // Whether a stop signal came while the question waited for its answer.
  bool StoppedAtQuestion() const { return stoppedAtQuestion_; }
  // What the engine last asked of the window's controls and timer.
  bool ControlsEnabled() const { return controlsEnabled_.load(); }
  bool TimerStarted() const { return timerStarted_.load(); }

 private:
  bool Write(const std::string& text);
  bool WriteToStdout(const std::string& text);
  // Writes JSON lines, or holds them until StartOutput.
  void WriteJsonLines(const std::string& lines) REQUIRES(mutex_);

  VerifyState& state_;
  Progress& progress_;
  const bool assumeYes_;
  const bool stdoutIsTerminal_;
  const bool localeIsUtf8_;
  const ReportForm form_;

  Mutex mutex_;
  bool holding_ GUARDED_BY(mutex_) = true;
  bool writing_ GUARDED_BY(mutex_) = false;     // a thread is writing; others leave it their text
  bool pending_ GUARDED_BY(mutex_) = false;     // the log grew while that thread was writing
  std::size_t written_ GUARDED_BY(mutex_) = 0;  // bytes of the log text written so far
  std::string heldJson_ GUARDED_BY(mutex_);     // JSON lines held until StartOutput
  std::array<std::atomic<std::size_t>, std::tuple_size_v<FindingCounts>> counts_{};
  std::atomic<std::size_t> unicodeForms_{0}, cases_{0}, casesOnFoldingCopy_{0}, timeShifts_{0};
  std::atomic<std::uint32_t> shiftHours_{0};
  std::atomic<bool> outputFailed_{false};

  bool answeredNoForUser_ = false;
  bool stoppedAtQuestion_ = false;
  std::atomic<bool> controlsEnabled_{true};
  std::atomic<bool> timerStarted_{false};
};

// The log's text as a terminal shows it: every CR LF becomes LF (WithLineFeeds), and each
// path that `paths` marks in it is escaped (EscapeForTerminal).
std::string TerminalText(const std::string& logText, const std::vector<PathSpan>& paths, bool utf8);

}  // namespace kelvara::cli
