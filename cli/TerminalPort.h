// The engine's port for a terminal: the report goes to standard output block by block as
// the engine hands it over (the report's text, or with --json a JSON line per finding and a
// last line with the verdict), each block written once and then forgotten; the run's stage
// is kept for the progress display, and the same-path question is asked on the terminal.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/JsonReport.h"
#include "report/WindowPort.h"
#include "system/Mutex.h"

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

  // Writes what the blocks told since the last write left, once; a text that ends without
  // a line end gets one. Either thread; never waits for another writer: the thread already
  // writing takes the new text along. When standard output fails (a closed pipe), raises
  // abortRequested and writes nothing more.
  void ShowLog() override EXCLUDES(mutex_);

  // Text: the block's text with CR LF as LF, for ShowLog to write. JSON Lines: nothing,
  // the findings have their own lines. Either thread, under the log's lock.
  void NoteLine(std::string_view text) override EXCLUDES(mutex_);
  // Counts the finding, then as NoteLine with its text as a terminal shows it
  // (TerminalFindingText); JSON Lines: its line (JsonFindingLine). Either thread, under the
  // log's lock.
  void NoteFinding(const Finding& finding) override EXCLUDES(mutex_);

  // Keeps the stage for the progress display. Either thread.
  void NoteStage(const StageChange& change) override;
  // The run's stage as last told: Walk until told otherwise.
  RunStage Stage() const { return stage_.load(); }

  // JSON Lines: writes the last line, with the verdict, the counts, what `run` compared
  // and `exitStatus`, after anything still held. Text: nothing. Main thread, once the run
  // has ended.
  void WriteSummary(const RunCounts& run, int exitStatus) EXCLUDES(mutex_);

  // Yes with `assumeYes`; else asks on standard error with [y/N] and reads the answer
  // from standard input when that is a terminal; else no. A stop signal while waiting
  // counts as no and is noted (StoppedAtQuestion). Main thread.
  bool AskYesNo(const std::string& question) override;

  // Until this is called, ShowLog writes nothing, so that a log that the same-path question
  // clears again leaves standard output empty. Writes what has been held. Main thread,
  // after StartVerify returns.
  void StartOutput() EXCLUDES(mutex_);

  // The text of the blocks told before StartOutput (the start line and a pre-flight
  // refusal), with CR LF as LF, whatever the form. Main thread.
  std::string EarlyText() const EXCLUDES(mutex_);

  // The findings noted so far, by kind. Either thread.
  FindingCounts Counts() const;

  // What the findings noted so far explain of themselves (Finding's explanations).
  struct Explained {
    std::size_t unicodeForms = 0;        // MISSING or EXTRA held in another form
    std::size_t cases = 0;               // MISSING or EXTRA held in another case
    std::size_t casesOnFoldingCopy = 0;  // of those, where PATH2's folder ignores case
    std::size_t timeShifts = 0;          // TIME findings a whole number of hours off
    std::uint32_t shiftHours = 0;        // bit N: a shift of N hours, either way
    std::size_t merged = 0;  // MISSING names that PATH2's folder merged into another (not in cases)
  };
  Explained Explanations() const;

  // Whether writing the report failed; the run was then asked to stop.
  bool OutputFailed() const { return outputFailed_.load(); }
  // Whether the same-path question was answered no without asking anyone.
  bool AnsweredNoForUser() const { return answeredNoForUser_; }
  // Whether a stop signal came while the question waited for its answer.
  bool StoppedAtQuestion() const { return stoppedAtQuestion_; }

 private:
  bool Write(const std::string& text);
  bool WriteToStdout(const std::string& text);
  // Writes what waits, unless output is held or another thread is writing it; lets the
  // lock go while it writes.
  void Flush() REQUIRES(mutex_);

  VerifyState& state_;
  Progress& progress_;
  const bool assumeYes_;
  const bool stdoutIsTerminal_;
  const bool localeIsUtf8_;
  const ReportForm form_;

  mutable Mutex mutex_;
  bool holding_ GUARDED_BY(mutex_) = true;
  bool writing_ GUARDED_BY(mutex_) = false;  // a thread is writing; others leave it their text
  std::string pending_ GUARDED_BY(mutex_);   // told and not yet written
  std::string early_ GUARDED_BY(mutex_);     // the lines told before StartOutput
  std::array<std::atomic<std::size_t>, std::tuple_size_v<FindingCounts>> counts_{};
  std::atomic<std::size_t> unicodeForms_{0}, cases_{0}, casesOnFoldingCopy_{0}, timeShifts_{0},
      merged_{0};
  std::atomic<std::uint32_t> shiftHours_{0};
  std::atomic<bool> outputFailed_{false};
  std::atomic<RunStage> stage_{RunStage::Walk};

  bool answeredNoForUser_ = false;
  bool stoppedAtQuestion_ = false;
};

// A finding's text as a terminal shows it: CR LF as LF (WithLineFeeds); with `escape`
// (standard output is a terminal), its path escaped (EscapeForTerminal, `utf8`).
std::string TerminalFindingText(const Finding& finding, bool escape, bool utf8);

}  // namespace kelvara::cli
