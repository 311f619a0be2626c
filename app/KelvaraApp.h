// The application: the process's one verification state and window port, its start-up
// (load the settings, run the main window) and its shut-down (write the settings back).
#pragma once

#include <QApplication>
#include <QString>

namespace kelvara {
struct VerifyState;
}
namespace kelvara::ui {
class MainWindowPort;
}

namespace kelvara::app {

class Settings;

class KelvaraApp : public QApplication {
  Q_OBJECT

 public:
  KelvaraApp(int& argc, char** argv);

  // Builds the main window, loads the six settings into the state, runs the window until
  // it closes, destroys it. Returns false: the program then ends through ExitInstance.
  bool InitInstance();
  // Writes the six settings, whichever way the window closed; returns the exit status.
  int ExitInstance();

  // The session ends under the program: SIGTERM, SIGHUP or SIGINT arrived (the desktop's
  // log-out, a shutdown, a closed terminal, kill), or the desktop asks to save before it
  // logs out. Writes the six settings at once, then, for a signal, stops the run and ends
  // every window's loop, so that the program ends as through Exit. Window thread.
  void OnSessionEnd(bool signalled);

  // The name the settings are kept under: the executable's file name, so that a renamed
  // copy keeps its own.
  static QString SettingsName();

 private:
  // Saves the settings when the process ends before ExitInstance has: the toolkit ends the
  // process itself when the display goes away.
  static void SaveAtExit();
  bool SaveSettings();

  // Made once and never destroyed: a run's worker may still be going when main()
  // returns (the window closed during a run), and uses both until the process ends.
  VerifyState& state_;
  ui::MainWindowPort& port_;
  // Made with the application's name, never destroyed: written back at exit as well.
  Settings* settings_ = nullptr;
};

}  // namespace kelvara::app
