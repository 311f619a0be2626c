// The application's start-up and shut-down.
#include "KelvaraApp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <QFileInfo>
#include <QSessionManager>
#include <QSocketNotifier>

#include "AboutDialog.h"
#include "AppIcon.h"
#include "MainWindow.h"
#include "MainWindowPort.h"
#include "Settings.h"
#include "report/VerifyState.h"

namespace kelvara::app {
namespace {

// The signals that end a session, passed from their handler to the window's thread
// through a pipe: a handler may do little more than write().
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
int signalPipe[2] = {-1, -1};

extern "C" void OnEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// The application whose settings are still unsaved; null once ExitInstance has saved them.
std::atomic<KelvaraApp*> unsaved{nullptr};

}  // namespace

KelvaraApp::KelvaraApp(int& argc, char** argv)
    : QApplication(argc, argv), state_(*new VerifyState), port_(*new ui::MainWindowPort(state_)) {
  setApplicationName(SettingsName());
  settings_ = new Settings(applicationName());
  setWindowIcon(ui::AppIcon());

  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      char bytes[16];
      while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
      }
      OnSessionEnd(true);
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
  }
  // The desktop's log-out asks first; the settings are written before it goes on.
  connect(this, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { OnSessionEnd(false); });
}

void KelvaraApp::OnSessionEnd(bool signalled) {
  SaveSettings();
  if (!signalled) return;
  // As the cancel path of the window: a run stops; nothing waits for it.
  state_.abortRequested.store(true);
  // Every loop ends, a box's too, and InitInstance returns; no loop starts again.
  QCoreApplication::exit(0);
}

bool KelvaraApp::SaveSettings() {
  return settings_->Save(state_);
}

void KelvaraApp::SaveAtExit() {
  if (KelvaraApp* app = unsaved.exchange(nullptr)) app->SaveSettings();
}

QString KelvaraApp::SettingsName() {
  const QString name = QFileInfo(applicationFilePath()).fileName();
  return name.isEmpty() ? QStringLiteral("kelvara") : name;
}

bool KelvaraApp::InitInstance() {
  {
    ui::MainWindow window(state_, port_);
    settings_->Load(state_);
    settings_->FollowChoices(window);
    // From here on the settings are the program's to write back, however it ends. Exit
    // handlers run in the reverse order of their making: made after the settings store's
    // own, this one runs while the store still works.
    unsaved.store(this);
    static const bool registered = std::atexit(SaveAtExit) == 0;
    (void)registered;
    ui::AboutDialog::SetWindowBrush(palette().base());
    window.DoModal();
  }
  return false;
}

int KelvaraApp::ExitInstance() {
  unsaved.store(nullptr);
  SaveSettings();
  return 0;
}

}  // namespace kelvara::app
