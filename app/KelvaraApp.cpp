// The application's start-up and shut-down.
#include "KelvaraApp.h"

#include <QFileInfo>

#include "AboutDialog.h"
#include "AppIcon.h"
#include "MainWindow.h"
#include "MainWindowPort.h"
#include "Settings.h"
#include "VerifyState.h"

namespace kelvara::app {

KelvaraApp::KelvaraApp(int& argc, char** argv)
    : QApplication(argc, argv), state_(*new VerifyState), port_(*new ui::MainWindowPort(state_)) {
  setApplicationName(SettingsName());
  setWindowIcon(ui::AppIcon());
}

QString KelvaraApp::SettingsName() {
  const QString name = QFileInfo(applicationFilePath()).fileName();
  return name.isEmpty() ? QStringLiteral("kelvara") : name;
}

bool KelvaraApp::InitInstance() {
  {
    ui::MainWindow window(state_, port_);
    Settings(applicationName()).Load(state_);
    ui::AboutDialog::SetWindowBrush(palette().base());
    window.DoModal();
  }
  return false;
}

int KelvaraApp::ExitInstance() {
  Settings(applicationName()).Save(state_);
  return 0;
}

}  // namespace kelvara::app
