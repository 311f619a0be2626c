// The main window.
#include "MainWindow.h"

#include <memory>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimerEvent>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

#include "AboutDialog.h"
#include "AppIcon.h"
#include "DesktopNotice.h"
#include "DialogUnits.h"
#include "DisplayName.h"
#include "HelpDialog.h"
#include "MainWindowPort.h"
#include "ModalRunner.h"
#include "OutcomeNotice.h"
#include "PathText.h"
#include "ProgressBar.h"
#include "RecordRun.h"
#include "RunSummary.h"
#include "ScreenFit.h"
#include "StatusBox.h"
#include "WindowStyle.h"
#include "report/ProgressShare.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"

namespace kelvara::ui {
namespace {

// The window's client area in dialog units, below the menu bar.
constexpr int kClientWidth = 224;
constexpr int kClientHeight = 191;
constexpr int kProgressTick = 50;  // ms

// The bytes that a local file URL names, whatever they are: a file manager percent-encodes
// each byte of a name that is not UTF-8, and the URL keeps it so. Absolute, without "." or
// doubled or trailing separators; empty for anything but a local absolute path.
std::string LocalPathBytes(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!bytes.startsWith('/') || bytes.contains('\0')) return {};
  std::string path;
  for (const QByteArray& part : bytes.split('/')) {
    if (part.isEmpty() || part == ".") continue;
    if (part == "..") {
      path.resize(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
      continue;
    }
    path += '/';
    path += part.toStdString();
  }
  return path.empty() ? std::string("/") : path;
}

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

MainWindow::MainWindow(VerifyState& state, MainWindowPort& port)
    : QDialog(nullptr), state_(state), port_(port) {
  setObjectName(QStringLiteral("IDD_KELVARA_DIALOG"));
  setWindowTitle(QStringLiteral("Kelvara - Verify File or Folder"));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  BuildMenus();
  BuildControls();
}

MainWindow::~MainWindow() {
  // The worker may go on after the window is gone; from now on it reaches nothing here.
  port_.Detach();
  LetGoOfRecordRun();
}

void MainWindow::BuildMenus() {
  menuBar_ = Named(new QMenuBar(this), "IDR_MAINMENU");
  // Alt alone and F10 reach the menus, Alt+F and Alt+H open them; the access keys are not
  // drawn, so the titles read as they always have.
  menuBar_->setStyle(new WindowStyle(menuBar_));
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  saveReport_ = Named(file->addAction(QStringLiteral("Save Report...")), "ID_SAVE_REPORT");
  saveReport_->setEnabled(false);
  connect(saveReport_, &QAction::triggered, this, [this] { RunSoon(&MainWindow::OnSaveReport); });
  goOnPastLimit_ =
      Named(file->addAction(QStringLiteral("Go On Past the Status Box's Limit")), "ID_PAST_LIMIT");
  goOnPastLimit_->setCheckable(true);
  connect(goOnPastLimit_, &QAction::toggled, this, &MainWindow::GoOnPastLimitChosen);
  file->addSeparator();
  // Saving needs a report of a run that is over, still on show.
  connect(file, &QMenu::aboutToShow, this, &MainWindow::OfferSave);
  connect(Named(file->addAction(QStringLiteral("Exit")), "IDOK"), &QAction::triggered, this,
          &QDialog::accept);
  BuildToolsMenu();
  QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
  connect(Named(help->addAction(QStringLiteral("Help on Kelvara")), "ID_HELP_TOPICS"),
          &QAction::triggered, this, [this] { RunSoon(&MainWindow::OnHelpTopics); });
  connect(Named(help->addAction(QStringLiteral("About Kelvara...")), "ID_ABOUT"),
          &QAction::triggered, this, [this] { RunSoon(&MainWindow::OnAbout); });
  // F10 opens the first menu, as on the desktop's own programs; F1 opens Help. Neither is
  // an item's shortcut, which the menus would show beside its text.
  connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
          [this, file] { menuBar_->setActiveAction(file->menuAction()); });
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
          [this] { RunSoon(&MainWindow::OnHelpTopics); });
  // Shift+F10 asks the control with the focus for its menu, as the Menu key does: a
  // control without one of its own passes it on to the window's.
  connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this), &QShortcut::activated, this,
          [this] {
            QWidget* target = focusWidget() ? focusWidget() : this;
            const QPoint at = target->rect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
          });
}

void MainWindow::RunSoon(void (MainWindow::*command)()) {
  QMetaObject::invokeMethod(this, command, Qt::QueuedConnection);
}

void MainWindow::BuildControls() {
  const DialogUnits du(*this);
  const int menuHeight = menuBar_->sizeHint().height();
  menuBar_->setGeometry(0, 0, du.X(kClientWidth), menuHeight);
  auto place = [&](QWidget* widget, int x, int y, int w, int h) {
    widget->setGeometry(du.Rect(x, y, w, h).translated(0, menuHeight));
  };

  // In the order of the layout's template: later controls lie above earlier ones.
  exit_ = Named(new QPushButton(QStringLiteral("Exit"), this), "IDCANCEL");
  place(exit_, 177, 170, 42, 14);
  select1_ = Named(new QPushButton(QStringLiteral("Select 1"), this), "IDC_SELECT1");
  place(select1_, 5, 41, 39, 14);
  select2_ = Named(new QPushButton(QStringLiteral("Select 2"), this), "IDC_SELECT2");
  place(select2_, 5, 63, 39, 14);
  path2_ = Named(new QLineEdit(this), "IDC_PATH2");
  place(path2_, 50, 63, 169, 14);
  path1_ = Named(new QLineEdit(this), "IDC_PATH1");
  place(path1_, 50, 41, 169, 14);
  verify_ = Named(new QPushButton(QStringLiteral("Verify"), this), "IDC_VERIFY");
  place(verify_, 44, 170, 50, 14);
  auto* group = Named(new QGroupBox(QStringLiteral("Verify"), this), "ModeGroup");
  place(group, 5, 6, 102, 26);
  // Its title is also the Verify button's; screen readers get a name of its own.
  group->setAccessibleName(QStringLiteral("What to verify"));
  // The mode buttons belong to the group, also for screen readers; they keep their place.
  modeFolder_ = Named(new QRadioButton(QStringLiteral("Folder"), group), "IDC_MODE_FOLDER");
  place(modeFolder_, 70, 17, 36, 10);
  modeFile_ = Named(new QRadioButton(QStringLiteral("Single File"), group), "IDC_MODE_FILE");
  place(modeFile_, 14, 17, 46, 10);
  for (QWidget* mode : {modeFolder_, modeFile_}) mode->move(mode->pos() - group->pos());
  log_ = Named(new StatusBox(state_.log, this), "IDC_LOG");
  log_->setTabChangesFocus(true);
  place(log_, 5, 85, 214, 70);
  progressBar_ = Named(new ProgressBar(this), "IDC_PROGRESS");
  place(progressBar_, 5, 157, 214, 6);
  stop_ = Named(new QPushButton(QStringLiteral("Stop"), this), "IDC_STOP");
  place(stop_, 99, 170, 50, 14);
  stop_->setEnabled(false);
  checkData_ = Named(new QCheckBox(QStringLiteral("Check Data"), this), "IDC_CHECK_DATA");
  place(checkData_, 138, 15, 51, 10);
  // A choice of this program's own, in the free space between Check Data and path 1: its
  // label as short as that space asks, its name for screen readers and its tooltip whole.
  metadata_ = Named(new QCheckBox(QStringLiteral("Modes, owners, links"), this), "IDC_METADATA");
  metadata_->setAccessibleName(QStringLiteral("Compare permissions, owners and links"));
  metadata_->setToolTip(QStringLiteral(
      "Compare permissions, owners and links: modes, owners and groups, ACLs, extended "
      "attributes, capabilities and hard links, with links compared as links"));
  place(metadata_, 110, 28, 109, 10);
  // The layout was drawn for a narrower font than most desktops use: a mark whose label
  // would be cut takes the few pixels more that it needs, into the free space at its right.
  QAbstractButton* const marks[] = {modeFile_, modeFolder_, checkData_};
  for (QAbstractButton* mark : marks)
    mark->resize(qMax(mark->width(), mark->sizeHint().width()), mark->height());
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  place(line, 2, 2, 217, 1);
  notice_ = Named(new OutcomeNotice(this), "OutcomeNotice");
  notice_->move(log_->pos());
  connect(log_, &StatusBox::OutcomeShown, notice_, &OutcomeNotice::Announce);

  // The frames of the marks, the focus rings and the bar's frame stand out on any desktop
  // colours.
  auto* windowStyle = new WindowStyle(this);
  for (QWidget* widget : std::initializer_list<QWidget*>{modeFile_, modeFolder_, checkData_, exit_,
                                                         select1_, select2_, path1_, path2_,
                                                         verify_, stop_, progressBar_, metadata_})
    widget->setStyle(windowStyle);

  // Screen readers list the controls in the order of the window's children: as they are
  // read, top to bottom and left to right, not in the order of the layout's template.
  // (Raising a control moves it to the end of that order; none overlaps another.)
  QWidget* const reading[] = {menuBar_, line,         group,    checkData_, metadata_,
                              select1_, path1_,       select2_, path2_,     log_,
                              notice_,  progressBar_, verify_,  stop_,      exit_};
  for (QWidget* widget : reading) widget->raise();
  modeFile_->raise();
  modeFolder_->raise();

  for (QLineEdit* path : {path1_, path2_}) {
    path->setReadOnly(true);
    // A drop on a path box is the window's (dropEvent), not the box's.
    path->setAcceptDrops(false);
    connect(path, &QLineEdit::textChanged, this, &MainWindow::OnPathChange);
    // The box shows the end of a long path; the tooltip shows all of it.
    connect(path, &QLineEdit::textChanged, path, &QWidget::setToolTip);
  }
  path1_->setAccessibleName(QStringLiteral("First path"));
  path2_->setAccessibleName(QStringLiteral("Second path"));
  log_->setAccessibleName(QStringLiteral("Status"));
  progressBar_->setAccessibleName(QStringLiteral("Progress"));
  // Enter presses the push button that has the focus and otherwise ends the window
  // (keyPressEvent), so no button is drawn or announced as the default.
  for (QPushButton* button : {exit_, select1_, select2_, verify_, stop_})
    button->setAutoDefault(false);
  setAcceptDrops(true);
  progressBar_->setRange(0, 100);
  progressBar_->SetPosition(0);
  progressBar_->setTextVisible(false);

  // Tab goes through the controls as they are read, top to bottom.
  QWidget* order[] = {modeFile_, modeFolder_, checkData_, metadata_, select1_, path1_,
                      select2_,  path2_,      log_,       verify_,   stop_,    exit_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(exit_, &QPushButton::clicked, this, &MainWindow::OnCancel);
  connect(select1_, &QPushButton::clicked, this, &MainWindow::OnSelect1);
  connect(select2_, &QPushButton::clicked, this, &MainWindow::OnSelect2);
  // A click runs the mode's command even on the selected button; a button checked any
  // other way (a screen reader's toggle action) switches the mode too.
  connect(modeFolder_, &QRadioButton::clicked, this, &MainWindow::OnModeFolder);
  connect(modeFile_, &QRadioButton::clicked, this, &MainWindow::OnModeFile);
  connect(modeFolder_, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked && state_.mode != Mode::Folder) OnModeFolder();
  });
  connect(modeFile_, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked && state_.mode != Mode::SingleFile) OnModeFile();
  });
  connect(verify_, &QPushButton::clicked, this, &MainWindow::OnVerify);
  connect(stop_, &QPushButton::clicked, this, [this] { StopVerify(state_, port_); });
  connect(checkData_, &QCheckBox::toggled, this, [this](bool checked) {
    if (checked != state_.checkData) OnCheckData();
  });
  connect(metadata_, &QCheckBox::toggled, this,
          [this](bool checked) { state_.compareMetadata = state_.noDereference = checked; });

  setFixedSize(du.X(kClientWidth), du.Y(kClientHeight) + menuHeight);
  FitToScreen(*this, *log_);
}

void MainWindow::OnVerify() {
  ShowDeviceReadNote(true);
  port_.Report().Begin();
  saveReport_->setEnabled(false);
  state_.log.GoOnPastLimit(goOnPastLimit_->isChecked());
  log_->SetOpeningLines(OpeningLines());
  runTime_.start();
  // A worker that cannot start ends the run inside StartVerify: it compared nothing.
  starting_ = true;
  const StartResult result = StartVerify(state_, port_);
  starting_ = false;
  port_.Report().NoteStart(result);
  if (result != StartResult::Started) EndRecordRun();
  // A verdict reached at once has no tick to end its run.
  if (result == StartResult::Decided) ShowSummary();
}

void MainWindow::OnInitDialog() {
  ShowMode();
  checkData_->setChecked(state_.checkData);
  metadata_->setChecked(state_.compareMetadata);
  port_.Attach(this);
  progressBar_->SetPosition(0);
  // The focus starts where the tab order does: on the selected mode.
  (state_.mode == Mode::Folder ? modeFolder_ : modeFile_)->setFocus();
  if (state_.folder1.empty() && state_.folder2.empty() && state_.file1.empty() &&
      state_.file2.empty())
    OnAbout();
}

int MainWindow::DoModal() {
  OnInitDialog();
  return exec();
}

void MainWindow::ShowMode() {
  const bool folders = state_.mode == Mode::Folder;
  modeFolder_->setChecked(folders);
  modeFile_->setChecked(!folders);
  const std::string& first = folders ? state_.folder1 : state_.file1;
  const std::string& second = folders ? state_.folder2 : state_.file2;
  // Setting a text that is already there raises no change; the log is cleared anyway.
  path1_->setText(PathDisplay(PathText(first)));
  path2_->setText(PathDisplay(PathText(second)));
}

void MainWindow::OnModeFolder() {
  state_.mode = Mode::Folder;
  emit ModeChosen();
  ShowMode();
  ClearLog(state_, port_);
}

void MainWindow::OnModeFile() {
  state_.mode = Mode::SingleFile;
  emit ModeChosen();
  ShowMode();
  ClearLog(state_, port_);
}

void MainWindow::OnCheckData() {
  state_.checkData = !state_.checkData;
  emit CheckDataChosen();
  checkData_->setChecked(state_.checkData);
}

void MainWindow::OnPathChange() {
  ShowDeviceReadNote(true);
  ClearLog(state_, port_);
}

void MainWindow::OnTimer() {
  const double compared = state_.bytesCompared.load();
  // The bar steps while the walk compares folders, sizes and times, and shows the share of
  // bytes while data are compared.
  progressBar_->SetBusy(port_.Stage() == RunStage::Walk);
  if (port_.Stage() == RunStage::Walk) {
    const int next = progressBar_->Position() + 1;
    progressBar_->SetPosition(next > progressBar_->maximum() ? progressBar_->minimum() : next);
  } else {
    progressBar_->SetPosition(ProgressPercent(compared, state_.bytesTotal.load()));
  }
  if (state_.running.load(std::memory_order_acquire)) return;
  // The worker has finished: its last line and the outcome are final.
  if (progressTimer_ != 0) killTimer(progressTimer_);
  progressTimer_ = 0;
  progressBar_->SetBusy(false);
  progressBar_->SetPosition(0);
  ShowDeviceReadNote();
  EnableControls(true);
  if (!starting_) {
    EndRecordRun();
    ShowSummary();
  }
  NotifyIfAway();
}

void MainWindow::OfferSave() {
  saveReport_->setEnabled(!state_.running.load() && state_.log.Size() > 0 &&
                          port_.Report().HasReport());
}

void MainWindow::ShowSummary() {
  OfferSave();
  log_->ShowLog();
  if (state_.log.PastLimit()) {
    // The box ends with the overflow line; the run went on, and its report is whole.
    log_->AddClosingLine(
        QStringLiteral("The whole report holds %1 findings: File, Save Report... saves it.")
            .arg(port_.Report().Findings()));
  }
  RunFigures figures;
  figures.files = state_.filesCompared.load();
  figures.folders = state_.foldersCompared.load();
  figures.bytes = state_.bytesCompared.load();
  figures.dataCompared = state_.checkData;
  figures.milliseconds = runTime_.isValid() ? runTime_.elapsed() : 0;
  const DeviceReadFigures reads = state_.deviceReads.Figures();
  if (state_.checkData && state_.copyFromDevice) figures.reads = &reads;
  for (const QString& line : RunSummary(figures)) log_->AddClosingLine(line);
}

void MainWindow::NotifyIfAway() {
  // The log is final; the box may not have shown its last text yet.
  log_->ShowLog();
  const QString& words = log_->OutcomeWords();
  if (isActiveWindow() || (words != StatusBox::OutcomeDescription(OutcomeDifferences) &&
                           words != StatusBox::OutcomeDescription(OutcomeMatch)))
    return;
  const bool folders = state_.mode == Mode::Folder;
  NotifyDesktop(words, PathDisplay(PathText(folders ? state_.folder1 : state_.file1)),
                PathDisplay(PathText(folders ? state_.folder2 : state_.file2)));
}

void MainWindow::ShowDeviceReadNote(bool clear) {
  QStringList lines;
  if (!clear && state_.checkData && state_.copyFromDevice) {
    for (const UnprovenMount& mount : state_.fileSystems.UnprovenMounts()) {
      const UnprovenAdvice advice = AdviceFor(mount.reason);
      const QString where = mount.mountPoint.empty() ? QStringLiteral("an unmounted file system")
                                                     : PathDisplay(PathText(mount.mountPoint));
      const QString files = mount.files == 1
                                ? QStringLiteral("1 file of the second path on %1 was").arg(where)
                                : QStringLiteral("%1 files of the second path on %2 were")
                                      .arg(QString::number(mount.files), where);
      lines << QStringLiteral("%1 not proven read from the drive: %2; %3.")
                   .arg(files, QString::fromUtf8(advice.why), QString::fromUtf8(advice.whatToDo));
    }
  }
  log_->SetNote(lines.join(QLatin1Char('\n')));
}

void MainWindow::SetGoOnPastLimit(bool goOn) {
  goOnPastLimit_->setChecked(goOn);
}

bool MainWindow::GoesOnPastLimit() const {
  return goOnPastLimit_->isChecked();
}

void MainWindow::OnSaveReport() {
  if (state_.running.load() || !port_.Report().HasReport()) return;
  QFileDialog dialog(this, QStringLiteral("Save Report"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDirectory(QDir::homePath());
  const QString text = QStringLiteral("Report as text (*.txt)");
  const QString json = QStringLiteral("Report as JSON Lines (*.jsonl)");
  dialog.setNameFilters({text, json});
  if (ModalRunner::Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QByteArray path = PathBytes(dialog.selectedFiles().first());
  const bool lines = dialog.selectedNameFilter() == json || path.endsWith(".jsonl");
  // A name without a type gets the one chosen.
  if (!path.mid(path.lastIndexOf('/') + 1).contains('.')) path += lines ? ".jsonl" : ".txt";
  const SavedReport::Form form = lines ? SavedReport::Form::JsonLines : SavedReport::Form::Text;
  const std::string failure = port_.Report().WriteTo(path.toStdString(), form, state_);
  if (failure.empty()) return;
  Warn(QStringLiteral("The report could not be saved to %1: %2.")
           .arg(PathDisplay(PathText(path)), QString::fromStdString(failure)));
}

void MainWindow::Warn(const QString& text) {
  QMessageBox box(QMessageBox::Warning, DisplayName(), text, QMessageBox::Ok, this);
  ModalRunner::Exec(box);
}

void MainWindow::OnCancel() {
  AbortOnClose(state_);
  QDialog::reject();
}

void MainWindow::reject() {
  OnCancel();
}

void MainWindow::OnAbout() {
  AboutDialog about;
  ModalRunner::Exec(about);
}

void MainWindow::OnHelpTopics() {
  HelpDialog help;
  ModalRunner::Exec(help);
}

void MainWindow::EnableControls(bool enable) {
  QWidget* const runControls[] = {modeFile_, modeFolder_, checkData_, metadata_,
                                  select1_,  select2_,    verify_};
  // The focus on a control that is about to be disabled would fall to the next one, Exit
  // after Verify, where the next Space would end the program: it goes to Stop during the
  // run and from Stop back to Verify after it.
  QWidget* const focus = focusWidget();
  if (enable) {
    for (QWidget* control : runControls) control->setEnabled(true);
    if (focus == stop_) verify_->setFocus(Qt::OtherFocusReason);
    stop_->setEnabled(false);
  } else {
    stop_->setEnabled(true);
    if (std::find(std::begin(runControls), std::end(runControls), focus) != std::end(runControls))
      stop_->setFocus(Qt::OtherFocusReason);
    for (QWidget* control : runControls) control->setEnabled(false);
  }
}

void MainWindow::RunStarted() {
  EnableControls(false);
  StartProgressTimer();
}

void MainWindow::StartProgressTimer() {
  if (progressTimer_ == 0) progressTimer_ = startTimer(kProgressTick);
}

void MainWindow::ShowLog() {
  log_->ShowLog();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
      button->click();
    else
      accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MainWindow::timerEvent(QTimerEvent* event) {
  if (progressTimer_ != 0 && event->timerId() == progressTimer_)
    OnTimer();
  else
    QDialog::timerEvent(event);
}

QMenu* MainWindow::BuildContextMenu() {
  auto* menu = new QMenu(this);
  menu->setSeparatorsCollapsible(false);
  connect(menu->addAction(QStringLiteral("Close")), &QAction::triggered, this,
          &MainWindow::OnCancel);
  menu->addSeparator();
  connect(Named(menu->addAction(QStringLiteral("&About Kelvara...")), "IDM_ABOUTBOX"),
          &QAction::triggered, this, [this] { RunSoon(&MainWindow::OnAbout); });
  return menu;
}

int MainWindow::DropSide(QPoint pos) const {
  // A path's row: its Select button and its box, across the whole window.
  auto within = [pos](const QWidget* button, const QWidget* box) {
    const QRect row = button->geometry().united(box->geometry());
    return pos.y() >= row.top() && pos.y() <= row.bottom();
  };
  if (within(select1_, path1_)) return 1;
  if (within(select2_, path2_)) return 2;
  return 0;
}

std::string MainWindow::DroppedPath(const QMimeData* data) const {
  if (!verify_->isEnabled() || !data || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1) return {};
  const std::string path = LocalPathBytes(urls.first());
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return {};
  const bool fits =
      state_.mode == Mode::Folder ? S_ISDIR(status.st_mode) : !S_ISDIR(status.st_mode);
  return fits ? path : std::string();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Accepted here only for what could be dropped somewhere; dragMoveEvent decides where.
  if (DroppedPath(event->mimeData()).empty())
    event->ignore();
  else
    event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (DropSide(event->position().toPoint()) != 0 && !DroppedPath(event->mimeData()).empty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const int side = DropSide(event->position().toPoint());
  const std::string path = DroppedPath(event->mimeData());
  if (side == 0 || path.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  OnDropPath(side, path);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(BuildContextMenu());
  menu->exec(event->globalPos());
}

}  // namespace kelvara::ui
