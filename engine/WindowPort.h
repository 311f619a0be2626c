// The four things the engine asks of the window. The main window implements this port;
// the command-line verifier implements it for a terminal, and tests with a recording fake.
#pragma once

#include <string>

namespace kelvara {

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // The log text or its outcome changed: show the log's current text (ResultLog::Text()).
  // Called on either thread, never with the log's lock held. An implementation that hands
  // the work to another thread must fetch the text when it shows it, so that an older text
  // never replaces a newer one.
  virtual void ShowLog() = 0;

  // false: disable the mode buttons, Check Data, both pickers and Verify, enable Stop.
  // true: the reverse. Window thread only.
  virtual void EnableControls(bool enable) = 0;

  // Starts the 50 ms progress timer; returns its id. Window thread only.
  virtual unsigned StartProgressTimer() = 0;

  // Asks a yes/no question (lines separated by "\n"); true only for yes. Window thread only.
  virtual bool AskYesNo(const std::string& question) = 0;
};

}  // namespace kelvara
