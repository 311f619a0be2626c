// The whole report of the window's last run, kept for File > Save Report...: its text as
// kelvara-verify writes it and its JSON Lines as kelvara-verify --json writes them, each in
// an unnamed temporary file that grows with the run, so that the report costs the window no
// more memory than it costs the terminal, however many findings the status box has no room
// for. The findings are counted by kind, as the JSON report's last line counts them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/Finding.h"
#include "report/JsonReport.h"
#include "run/VerifyRun.h"

namespace kelvara {
struct VerifyState;
}

namespace kelvara::ui {

class SavedReport {
 public:
  enum class Form { Text, JsonLines };

  SavedReport() = default;
  ~SavedReport();
  SavedReport(const SavedReport&) = delete;
  SavedReport& operator=(const SavedReport&) = delete;

  // Forgets the last run's report: a run is about to start. Window thread, no run in
  // progress.
  void Begin();
  // How the start of the run went (StartVerify's result). Window thread.
  void NoteStart(StartResult result) { start_ = result; }
  // A block of the report as the engine tells it: a line's text, or a finding. Either
  // thread, one at a time (under the log's lock).
  void NoteLine(std::string_view text);
  void NoteFinding(const Finding& finding);
  // The run ended before its end (Stop, closing the window, the log's limit). Any thread.
  void NoteStopped() { stopped_.store(true); }

  // Whether there is a report to save: a run began and was told a block.
  bool HasReport() const { return started_ && told_; }
  // The findings told since Begin. Any thread.
  std::size_t Findings() const;

  // Writes the whole report in `form` to `path` (replacing it only once all of it is
  // written): the text with LF line ends, or the JSON lines with the last one made from
  // `state`'s counters. Returns an empty text, or why it could not. Window thread, no run
  // in progress.
  std::string WriteTo(const std::string& path, Form form, const VerifyState& state) const;

  // The exit status that kelvara-verify gives the same run (ExitStatus.h).
  int ExitStatusOf(const VerifyState& state) const;

 private:
  void Append(std::FILE* file, std::string_view text);

  std::FILE* text_ = nullptr;
  std::FILE* json_ = nullptr;
  bool started_ = false;
  bool told_ = false;
  bool failed_ = false;       // a temporary file could not be made or written
  char lastTextByte_ = '\n';  // the text's last byte, or LF while it is empty
  StartResult start_ = StartResult::Declined;
  std::atomic<bool> stopped_{false};
  std::array<std::atomic<std::size_t>, std::tuple_size_v<FindingCounts>> counts_{};
};

}  // namespace kelvara::ui
