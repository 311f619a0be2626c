// The main window's Tools menu: the run's options, and manifests.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "MainWindow.h"
#include "ModalRunner.h"
#include "OptionsDialog.h"
#include "report/VerifyState.h"

namespace kelvara::ui {

void MainWindow::BuildToolsMenu() {
  QMenu* tools = menuBar_->addMenu(QStringLiteral("&Tools"));
  QAction* options = tools->addAction(QStringLiteral("&Options..."));
  options->setObjectName(QStringLiteral("ID_OPTIONS"));
  connect(options, &QAction::triggered, this, [this] { RunSoon(&MainWindow::OnOptions); });
  // The rules of a run stay as they are until it ends.
  connect(tools, &QMenu::aboutToShow, this, [this, tools] {
    for (QAction* action : tools->actions()) action->setEnabled(!state_.running.load());
  });
}

void MainWindow::OnOptions() {
  if (state_.running.load()) return;
  OptionsDialog dialog(state_, this);
  if (ModalRunner::Exec(dialog) == QDialog::Accepted) dialog.ApplyTo(state_);
}

}  // namespace kelvara::ui
