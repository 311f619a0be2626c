// The main window's Tools menu: the run's options, and manifests.
#include <chrono>
#include <thread>

#include <QAction>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>

#include "MainWindow.h"
#include "ModalRunner.h"
#include "OptionsDialog.h"
#include "PathPickers.h"
#include "PathText.h"
#include "RecordDialog.h"
#include "RecordRun.h"
#include "RunOptionLines.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"

namespace kelvara::ui {
namespace {

// How long a closing window waits for the worker of a run against a record to stop.
constexpr int kWorkerEnd = 2000;  // ms

const QString kManifests = QStringLiteral("Kelvara manifests (*.kvm)");

// A file dialog of Qt's own, as the window's others: alike on every desktop, and tests can
// answer it.
void Prepare(QFileDialog& dialog, QFileDialog::AcceptMode mode, const std::string& near) {
  dialog.setObjectName(QStringLiteral("FileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  dialog.setNameFilters({kManifests, QStringLiteral("*.* (*)")});
  const std::size_t slash = near.rfind('/');
  if (slash != std::string::npos)
    dialog.setDirectory(
        QFile::decodeName(QByteArray::fromStdString(slash == 0 ? "/" : near.substr(0, slash))));
}

// The file a dialog was closed on, as bytes; empty when it was cancelled.
std::string Chosen(QFileDialog& dialog) {
  if (ModalRunner::Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return PathBytes(dialog.selectedFiles().first()).toStdString();
}

}  // namespace

void MainWindow::BuildToolsMenu() {
  QMenu* tools = menuBar_->addMenu(QStringLiteral("&Tools"));
  auto add = [this, tools](const char* text, const char* name, void (MainWindow::*command)()) {
    QAction* action = tools->addAction(QLatin1String(text));
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, [this, command] { RunSoon(command); });
  };
  add("&Options...", "ID_OPTIONS", &MainWindow::OnOptions);
  tools->addSeparator();
  add("&Record a Folder...", "ID_RECORD_FOLDER", &MainWindow::OnRecordFolder);
  add("&Verify Against a Record...", "ID_VERIFY_RECORD", &MainWindow::OnVerifyAgainstRecord);
  // The rules of a run stay as they are until it ends, and one run goes at a time.
  connect(tools, &QMenu::aboutToShow, this, [this, tools] {
    for (QAction* action : tools->actions()) action->setEnabled(!state_.running.load());
  });
}

void MainWindow::OnOptions() {
  if (state_.running.load()) return;
  OptionsDialog dialog(state_, this);
  if (ModalRunner::Exec(dialog) == QDialog::Accepted) dialog.ApplyTo(state_);
}

void MainWindow::OnRecordFolder() {
  if (state_.running.load()) return;
  std::string folder = state_.folder1;
  if (!BrowseForFolder(this, QStringLiteral("Choose the folder to record"), folder)) return;
  QFileDialog dialog(this, QStringLiteral("Record Into a Manifest"));
  Prepare(dialog, QFileDialog::AcceptSave, folder);
  // What is there is replaced only when it is a manifest: the recording says so itself.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const std::size_t slash = folder.rfind('/');
  dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(
                        slash == std::string::npos ? folder : folder.substr(slash + 1))) +
                    QStringLiteral(".kvm"));
  std::string file = Chosen(dialog);
  if (file.empty()) return;
  // A name without a type gets the manifests' own.
  if (dialog.selectedNameFilter() == kManifests &&
      file.substr(file.rfind('/') + 1).find('.') == std::string::npos)
    file += ".kvm";
  RecordDialog record(folder, file, state_, this);
  if (const QString refusal = record.Start(); !refusal.isEmpty()) return Warn(refusal);
  ModalRunner::Exec(record);
}

void MainWindow::OnVerifyAgainstRecord() {
  if (state_.running.load()) return;
  QFileDialog dialog(this, QStringLiteral("Verify Against a Record"));
  Prepare(dialog, QFileDialog::AcceptOpen, state_.folder1);
  dialog.setFileMode(QFileDialog::ExistingFile);
  const std::string file = Chosen(dialog);
  if (file.empty()) return;
  auto run = std::make_unique<RecordRun>();
  if (const QString refusal = run->Read(file, state_); !refusal.isEmpty()) return Warn(refusal);
  recordRun_ = std::move(run);
  recordRun_->Apply(state_);
  OnVerify();
}

QStringList MainWindow::OpeningLines() const {
  QStringList lines = RunOptionLines(state_);
  if (recordRun_) lines.prepend(recordRun_->Line());
  return lines;
}

void MainWindow::EndRecordRun() {
  if (!recordRun_) return;
  recordRun_->Restore(state_);
  recordRun_.reset();
}

void MainWindow::LetGoOfRecordRun() {
  if (!recordRun_) return;
  AbortOnClose(state_);
  const QDeadlineTimer deadline(kWorkerEnd);
  while (state_.running.load(std::memory_order_acquire) && !deadline.hasExpired())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!state_.running.load(std::memory_order_acquire))
    EndRecordRun();
  else
    (void)recordRun_.release();  // read by the worker until the process ends
}

}  // namespace kelvara::ui
