// The main window's status box: the run's report, read-only, unwrapped, with both scroll
// bars, in the colour of the run's outcome (light red for differences, light green for a
// confirmed match, the desktop's own colours otherwise). On an outcome's colour the text is
// black, which reads best on both; the outcome is also the box's description for screen
// readers. A caret moves through the text (arrows, Page Up/Down, Ctrl+Home, Ctrl+End) so
// that a screen reader can read it line by line; the text stays read-only.
#pragma once

#include <string>

#include <QColor>
#include <QMenu>
#include <QPlainTextEdit>

#include "report/Outcome.h"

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

  // Shows the log's current text, its CR LF line ends as lines; the line end that closes
  // the last line opens no empty line below it. Only what was appended since the last call
  // is added when the log has grown; the newest line then stays in view at the bottom
  // unless the user has scrolled away from the end. Window thread.
  void ShowLog();

  // The path that line `block` of the box names, as bytes: the line of a finding's path, or
  // of its message; empty for any other line. (A name that holds a line feed runs on over
  // lines of its own, which name no path.) Window thread.
  std::string PathAt(int block) const;
  // The box's menu for line `block`: "Show in Folder" and "Copy Path" above the text's own
  // items when the line names a path, else the text's own. The caller owns it.
  QMenu* BuildMenu(int block);

  // Lines shown above the log's text whenever it holds any (the options of the run it
  // reports, RunOptionLines.h); none by default. Set before a run. Window thread.
  void SetOpeningLines(const QStringList& lines);
  int OpeningLines() const { return static_cast<int>(opening_.size()); }

  // Adds `line` below the log's text on show, until the log changes. Window thread.
  void AddClosingLine(const QString& line);
  // The lines added so below the log's text.
  int ClosingLines() const { return closingLines_; }

  // The background the outcome asks for now.
  QColor OutcomeColor() const;

  // The accessible description of `outcome`: "Differences found", "Both sides match" or
  // empty; "Verify aborted" for differences of a log that holds a refusal of the run before
  // it started (`refused`), which compared nothing.
  static QString OutcomeDescription(Outcome outcome, bool refused = false);

  // The words of the outcome on show (OutcomeDescription); empty for none.
  const QString& OutcomeWords() const { return described_; }

  // A note about the run that the report's text does not carry (reads of the copy that were
  // not proven to come from its drive): shown as the box's tooltip and told after the
  // outcome in its accessible description. Empty: none. Window thread.
  void SetNote(const QString& note);

 signals:
  // The outcome that the box shows has changed (also back to OutcomeNone when the log is
  // cleared): `words` are its description (OutcomeDescription).
  void OutcomeShown(const QString& words);

 protected:
  // Takes the colour from the outcome before every paint.
  bool viewportEvent(QEvent* event) override;
  // Draws the focus ring.
  bool event(QEvent* event) override;
  // The menu for the line under the mouse, or the caret's for the Menu key and Shift+F10.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Takes the colour and the description from the outcome and `text`, the log's text that
  // is on show or about to be.
  void SyncColor(const std::string& text);
  // The accessible description: the outcome's, then the note.
  void Describe();
  // The scroll position that shows the last line at the bottom of the box.
  int EndPosition() const;

  const ResultLog& log_;
  std::string shown_;  // the log text on show, as the log holds it
  QString displayed_;  // the same as the box holds it
  QColor defaultBase_;
  QString described_;  // the outcome's words that the description tells
  QString note_;
  int closingLines_ = 0;
  QStringList opening_;
};

}  // namespace kelvara::ui
