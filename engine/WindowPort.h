// The four things the engine asks of the window, and one it may tell a front end that wants
// findings in a form of its own. The main window implements this port; the command-line
// verifier implements it for a terminal, and tests with a recording fake.
#pragma once

#include <string>

#include "Finding.h"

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

  // Starts the 50 ms progress timer, which the window keeps and stops itself once a tick
  // finds the run over. Window thread only.
  virtual void StartProgressTimer() = 0;

  // Asks a yes/no question (lines separated by "\n"); true only for yes. Window thread only.
  virtual bool AskYesNo(const std::string& question) = 0;

  // A finding has just been added to the log (one that the log's limit dropped is not
  // told). On the thread that found it: the worker, or the window thread for a single-file
  // verdict; never with the log's lock held. `finding.path` lives only for the call.
  // The window has no use for it: the log's text says everything.
  virtual void NoteFinding(const Finding& finding) { (void)finding; }
};

}  // namespace kelvara
