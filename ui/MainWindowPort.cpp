// The engine's port onto the main window.
#include "MainWindowPort.h"

#include <QMessageBox>
#include <QMetaObject>

#include "DisplayName.h"
#include "MainWindow.h"
#include "ModalRunner.h"
#include "report/VerifyState.h"

namespace kelvara::ui {

void MainWindowPort::Attach(MainWindow* window) {
  windowThread_ = std::this_thread::get_id();
  showPending_.store(false);
  window_.store(window);
}

void MainWindowPort::Detach() {
  window_.store(nullptr);
  // A worker that read the old pointer is inside its post; a post takes microseconds.
  while (posting_.load() != 0) std::this_thread::yield();
}

void MainWindowPort::ShowLog() {
  if (std::this_thread::get_id() == windowThread_) {
    if (MainWindow* window = window_.load()) window->ShowLog();
    return;
  }
  // The count is raised before the pointer is read and Detach clears the pointer before
  // reading the count (both sequentially consistent): either Detach sees this post in
  // progress and waits for it, or this thread reads null and posts nothing.
  posting_.fetch_add(1);
  MainWindow* window = window_.load();
  if (window && !showPending_.exchange(true)) {
    // Cleared before the text is fetched: an append after the fetch posts again. A post
    // still queued when the window is destroyed is dropped with it.
    QMetaObject::invokeMethod(
        window,
        [this, window] {
          showPending_.store(false);
          window->ShowLog();
        },
        Qt::QueuedConnection);
  }
  posting_.fetch_sub(1);
}

void MainWindowPort::NoteStage(const StageChange& change) {
  stage_.store(change.stage);
  if (change.stage == RunStage::Ended && change.stopped) report_.NoteStopped();
  if (std::this_thread::get_id() != windowThread_) return;
  MainWindow* window = window_.load();
  if (!window) return;
  // A run that ends on the window's thread never had a worker: the tick's end of a run,
  // at once.
  if (change.stage == RunStage::Ended)
    window->OnTimer();
  else
    window->RunStarted();
}

bool MainWindowPort::AskYesNo(const std::string& question) {
  QMessageBox box(QMessageBox::Question, DisplayName(), QString::fromUtf8(question),
                  QMessageBox::Yes | QMessageBox::No, window_.load());
  return ModalRunner::Exec(box) == QMessageBox::Yes;
}

}  // namespace kelvara::ui
