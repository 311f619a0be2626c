// The main window's status box: the run's report, read-only, unwrapped, with both scroll
// bars, in the colour of the run's outcome (light red for differences, light green for a
// confirmed match, the desktop's own colours otherwise). The text colour never changes.
#pragma once

#include <string>

#include <QColor>
#include <QPlainTextEdit>

#include "Outcome.h"

namespace kelvara {
class ResultLog;
}

namespace kelvara::ui {

class StatusBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  static inline const QColor colorDifferences{250, 100, 100};
  static inline const QColor colorMatch{100, 250, 100};

  // `log` gives the text and the outcome; it must outlive the box.
  StatusBox(const ResultLog& log, QWidget* parent);

  // Shows the log's current text, its CR LF line ends as lines. Only what was appended
  // since the last call is added when the log has grown; the newest line stays in view
  // unless the user has scrolled away from the end. Window thread.
  void ShowLog();

  // The background the outcome asks for now.
  QColor OutcomeColor() const;

 protected:
  // Takes the colour from the outcome before every paint.
  bool viewportEvent(QEvent* event) override;

 private:
  void SyncColor();

  const ResultLog& log_;
  std::string shown_;  // the log text on show, as the log holds it
  QColor defaultBase_;
};

}  // namespace kelvara::ui
