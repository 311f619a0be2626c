// The engine's port onto the main window. It lives as long as the process's VerifyState,
// longer than any window: a run's worker may still report after the window has closed,
// even after main() has returned, and then reaches nothing of the window.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "SavedReport.h"
#include "report/WindowPort.h"

namespace kelvara {
struct VerifyState;
}

namespace kelvara::ui {

class MainWindow;

class MainWindowPort : public WindowPort {
 public:
  explicit MainWindowPort(VerifyState& state) : state_(state) {}

  // The window that the engine's calls reach from now on. Window thread, before a run.
  void Attach(MainWindow* window);
  // No window any more: once this returns, no thread touches the window through the port.
  // Waits only for a post that another thread is making at this moment. Window thread.
  void Detach();

  // On the window's thread the box shows the log at once. From the worker, one queued call
  // to the window's thread is outstanding at most; it takes the newest text when it runs,
  // so many appends between two turns of the event loop show once, never an older text
  // after a newer one.
  void ShowLog() override;
  // Keeps the stage for the progress bar. On the window's thread (the start of a run, or a
  // worker that could not start), the window disables its run's controls and starts its
  // progress tick, or ends the run as the tick does (stops it, empties the bar, gives the
  // controls back); the worker's stages are only kept, and the tick notices the end from
  // `running`.
  void NoteStage(const StageChange& change) override;
  bool AskYesNo(const std::string& question) override;
  // Each block of the report goes to the saved report as well (SavedReport.h). Either
  // thread, under the log's lock.
  void NoteLine(std::string_view text) override { report_.NoteLine(text); }
  void NoteFinding(const Finding& finding) override { report_.NoteFinding(finding); }

  // The whole report of the last run, for saving.
  SavedReport& Report() { return report_; }

  // The stage last told: Walk until told otherwise. Any thread.
  RunStage Stage() const { return stage_.load(); }

 private:
  VerifyState& state_;
  std::atomic<MainWindow*> window_{nullptr};
  std::thread::id windowThread_;
  // Threads between reading window_ and finishing their post to it (see Detach).
  std::atomic<int> posting_{0};
  // A queued showing of the log has been posted and has not run yet.
  std::atomic<bool> showPending_{false};
  std::atomic<RunStage> stage_{RunStage::Walk};
  SavedReport report_;
};

}  // namespace kelvara::ui
