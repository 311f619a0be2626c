// The main window: the mode buttons, Check Data, the two paths with their pickers, Verify,
// Stop and Exit, the status box and the progress bar. It routes every command to the
// engine, shows the pair of paths of the chosen mode, disables the controls around a run,
// moves the progress bar every 50 ms from the engine's byte counters and notices the end
// of the run, all from the run's stages as the engine tells them. All of it runs on the
// window's thread.
#pragma once

#include <memory>
#include <string>

#include <QDialog>
#include <QElapsedTimer>

namespace kelvara {
struct VerifyState;
}

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMimeData;
class QPushButton;
class QRadioButton;

namespace kelvara::ui {

class MainWindowPort;
class OutcomeNotice;
class ProgressBar;
class RecordRun;
class StatusBox;

class MainWindow : public QDialog {
  Q_OBJECT

 public:
  // Builds the window over the process's state and port, which outlive it.
  MainWindow(VerifyState& state, MainWindowPort& port);
  ~MainWindow() override;

  // Fills the controls from the state, connects the port to this window and, at a first
  // start (all four stored paths empty), runs the About box before the window shows.
  void OnInitDialog();
  // OnInitDialog, then runs the window modally until it closes; returns Accepted (File >
  // Exit, Enter) or Rejected (Exit, Escape, the close box).
  int DoModal();

  // The commands of the window.
  // The path pickers (PathPickers.cpp): the folder browser or the open-file dialog of the
  // mode, for the first or the second path.
  void OnSelect1();
  void OnSelect2();
  // Verify: clears the log and starts a run of the chosen mode over the two paths.
  void OnVerify();
  // A path dropped on the row of the first (`side` 1) or second (2) path, as bytes: set as
  // the picker of the mode would set it (PathPickers.cpp).
  void OnDropPath(int side, const std::string& path);
  void OnModeFolder();
  void OnModeFile();
  void OnCheckData();
  void OnPathChange();
  void OnTimer();
  void OnCancel();
  void OnAbout();
  void OnHelpTopics();
  // File > Save Report...: the save dialog, then the whole report of the last run as text
  // or as JSON Lines, by the file type chosen (or a name ending in .jsonl); a failure is
  // said in a message box. Only between runs, after one.
  void OnSaveReport();

  // Tools > Options... (MainWindowTools.cpp): the options dialog over the run's rules; OK
  // sets them for the runs to come. Only between runs.
  void OnOptions();
  // Tools > Record a Folder...: the folder browser, then the manifest's name, then the
  // recording's own box (RecordDialog.h); a refusal is said in a message box.
  void OnRecordFolder();
  // Tools > Verify Against a Record...: the manifest to check the second path of the mode
  // against, then a run as Verify's (RecordRun.h), reported in the status box; a manifest
  // that cannot be used is said in a message box.
  void OnVerifyAgainstRecord();

  // Whether a run goes on past the status box's limit (File > Go On Past the Status Box's
  // Limit): the box then ends with the overflow line and a line with the number of
  // findings of the whole report, which Save Report saves. Off unless set.
  void SetGoOnPastLimit(bool goOn);
  bool GoesOnPastLimit() const;

  // The run has started (its first stage): disables the run's controls and starts the
  // progress tick.
  void RunStarted();
  // false: disables the mode buttons, Check Data, both pickers and Verify, enables Stop;
  // true: the reverse. The paths, Exit, the status box and the menus are never touched.
  void EnableControls(bool enable);
  // Starts the 50 ms progress tick, unless it runs already; the first tick that finds the
  // run over stops it.
  void StartProgressTimer();
  // Whether the progress tick runs: from the start of a run until a tick sees it over.
  bool ProgressTimerRunning() const { return progressTimer_ != 0; }
  // Shows the log's current text in the status box, in the outcome's colour.
  void ShowLog();

  // The menu of the window's background: Close, a separator, "&About Kelvara...".
  QMenu* BuildContextMenu();

  // Runs `command` (one that opens a modal box) once the event loop is back, so that the
  // menu item, key or screen reader's action that asked for it has returned first: a
  // screen reader's request gets its answer at once, not when the box closes.
  void RunSoon(void (MainWindow::*command)());

 signals:
  // The user chose a mode (either button) or changed Check Data: a stored value that the
  // choice was read from is no longer what the choice says.
  void ModeChosen();
  void CheckDataChosen();
  // The user turned going on past the status box's limit on or off.
  void GoOnPastLimitChosen(bool goOn);

 protected:
  // Escape and the close box come here: the cancel path.
  void reject() override;
  // Enter when no push button has the focus ends the window as OK.
  void keyPressEvent(QKeyEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  // The window's own menu, on its background: the window manager's menu cannot be extended.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // A file or folder dropped from a file manager on a path's row, in the mode's kind and
  // only one, is that side's new path; anything else is refused.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  // The Tools menu, after File (MainWindowTools.cpp).
  void BuildToolsMenu();
  // The lines that open the status box for the run about to start: the record it checks
  // against, the options it goes by (MainWindowTools.cpp).
  QStringList OpeningLines() const;
  // The run against a record is over: the window's first path and options come back.
  void EndRecordRun();
  // The window closes: a run against a record is stopped and, once its worker has ended,
  // ended; a worker that does not end soon keeps the record it reads until the process ends.
  void LetGoOfRecordRun();
  // Says `text` in a warning box.
  void Warn(const QString& text);
  // Shows the pair of paths of the current mode and marks its button.
  void ShowMode();
  // The path row under `pos`: 1, 2, or 0 for none.
  int DropSide(QPoint pos) const;
  // The local path that a drop of `data` would set, as the bytes that name it on the file
  // system (any name, UTF-8 or not): one file in single-file mode or one folder in folder
  // mode, while no run is in progress; empty for anything else.
  std::string DroppedPath(const QMimeData* data) const;
  // After a run with Check Data, says on the status box (its tooltip and its accessible
  // description) how many files of the second path were not proven read from their drive,
  // where, and what to do; the report's text stays as it is. `clear`: says nothing, for a
  // log that no longer shows that run.
  void ShowDeviceReadNote(bool clear = false);
  // At the end of a run that reached an outcome, while the window is not the active one:
  // the desktop's notification of it (DesktopNotice.h).
  void NotifyIfAway();
  // Below the report's last line, once a run is over: the line that the whole report holds
  // more when the run went on past the box's limit, then the run's summary (RunSummary.h).
  void ShowSummary();
  // Enables Save Report when a run that is over left its report on show.
  void OfferSave();

  VerifyState& state_;
  MainWindowPort& port_;

  QMenuBar* menuBar_ = nullptr;
  QAction* saveReport_ = nullptr;
  QAction* goOnPastLimit_ = nullptr;
  QPushButton* exit_ = nullptr;
  QPushButton* select1_ = nullptr;
  QPushButton* select2_ = nullptr;
  QLineEdit* path2_ = nullptr;
  QLineEdit* path1_ = nullptr;
  QPushButton* verify_ = nullptr;
  QRadioButton* modeFolder_ = nullptr;
  QRadioButton* modeFile_ = nullptr;
  StatusBox* log_ = nullptr;
  ProgressBar* progressBar_ = nullptr;
  OutcomeNotice* notice_ = nullptr;
  QPushButton* stop_ = nullptr;
  QCheckBox* checkData_ = nullptr;
  // Compare permissions, owners and links: --metadata and --no-dereference together.
  QCheckBox* metadata_ = nullptr;

  int progressTimer_ = 0;  // id of the progress tick; 0 while none runs
  QElapsedTimer runTime_;  // since the last press of Verify
  bool starting_ = false;  // within StartVerify
  // The run against a record under way; null for any other.
  std::unique_ptr<RecordRun> recordRun_;
};

}  // namespace kelvara::ui
