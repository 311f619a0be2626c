// What a run tells its front end, and the one question it asks. The engine hands over each
// block of the report as it joins the log (a finding as a value, any other line as its
// text), each change of the run's stage, and the news that the log's text or outcome
// changed. The front end keeps what it needs of them: the main window its status box's
// text, the terminal nothing (it writes each block and forgets it), tests a record.
// The front end's own controls and timers are its own business, driven by the stages.
#pragma once

#include <string>
#include <string_view>

#include "report/Finding.h"

namespace kelvara {

// What a run is doing.
enum class RunStage {
  Walk,    // comparing folders, file sizes and modified times
  Data,    // comparing file contents
  Record,  // recording a tree into a manifest
  Ended,   // the run is over: its last block has been reported
};

// A change of the run's stage, with what the run knows at that point.
struct StageChange {
  RunStage stage;
  // Data: the bytes to compare when known before the comparison starts (a single-file
  // run: the size of the first file); negative when not.
  double bytesTotal = -1.0;
  // Ended: the run stopped before its end (Stop, closing the window, the log's limit, a
  // worker that could not start), so it wrote no summary.
  bool stopped = false;
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // The log's text or its outcome changed: a front end that shows the log's text fetches
  // it now (ResultLog::Text()). Called on either thread, never with the log's lock held. An
  // implementation that hands the work to another thread must fetch the text when it shows
  // it, so that an older text never replaces a newer one.
  virtual void ShowLog() {}

  // A block of the report that is not a finding joined the log: the start line, a stage's
  // line, a pre-flight refusal, a verdict that the sides match, the summary, the closing
  // line, the stop line or the log's overflow line. `text` is the block as the log counts
  // it (lines end in CR LF; a pre-flight refusal ends without a line end). A finding joined
  // the log: NoteFinding, once. Both are called in the log's order, one at a time, with the
  // log's lock held: quick, never waiting for another thread, never calling into the log.
  // Either thread. `text` and `finding`'s views live only for the call.
  virtual void NoteLine(std::string_view text) { (void)text; }
  // The finding's block is FindingText(finding).
  virtual void NoteFinding(const Finding& finding) { (void)finding; }

  // The run's stage changed. The first change of a run that gets a worker (Walk or Data)
  // comes on the thread that started it, before the worker starts; a worker that cannot be
  // started is told as Ended there too. Every other change comes from the worker, Ended
  // as its last word before `running` clears. A pre-flight refusal or a verdict reached at
  // once has no stages. Never with the log's lock held.
  virtual void NoteStage(const StageChange& change) { (void)change; }

  // Asks a yes/no question (lines separated by "\n"); true only for yes. The thread that
  // started the run (the window's), before any stage.
  virtual bool AskYesNo(const std::string& question) = 0;
};

}  // namespace kelvara
