// The status box.
#include "StatusBox.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>

#include "ResultLog.h"

namespace kelvara::ui {
namespace {

// The log's bytes as the box shows them: CR LF as a line break. A line feed in a name
// starts a line of its own too; any other control character in a name (a lone CR would
// start one as well) shows as its Unicode control picture, in its place on its line.
QString Displayed(std::string_view text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  for (QChar& c : shown) {
    const char16_t code = c.unicode();
    if (code < 0x20 && code != u'\n' && code != u'\t')
      c = QChar(char16_t(0x2400 + code));  // SYMBOL FOR NULL and on
    else if (code == 0x7F)
      c = QChar(char16_t(0x2421));  // SYMBOL FOR DELETE
  }
  return shown;
}

}  // namespace

StatusBox::StatusBox(const ResultLog& log, QWidget* parent)
    : QPlainTextEdit(parent), log_(log), defaultBase_(palette().color(QPalette::Base)) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);
}

QColor StatusBox::OutcomeColor() const {
  switch (log_.outcome()) {
    case OutcomeDifferences:
      return colorDifferences;
    case OutcomeMatch:
      return colorMatch;
    default:
      return defaultBase_;
  }
}

void StatusBox::SyncColor() {
  const QColor wanted = OutcomeColor();
  if (palette().color(QPalette::Base) == wanted) return;
  QPalette colored = palette();
  colored.setColor(QPalette::Base, wanted);
  setPalette(colored);
}

void StatusBox::ShowLog() {
  SyncColor();
  std::string text = log_.Text();
  QScrollBar* vertical = verticalScrollBar();
  const bool followEnd = vertical->value() >= vertical->maximum();
  const int horizontal = horizontalScrollBar()->value();
  if (text.size() >= shown_.size() && text.compare(0, shown_.size(), shown_) == 0) {
    if (text.size() == shown_.size()) return;
    // The log grows by whole blocks, so a CR LF never straddles two showings.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(Displayed(std::string_view(text).substr(shown_.size())));
  } else {
    setPlainText(Displayed(text));
  }
  shown_ = std::move(text);
  if (followEnd) vertical->setValue(vertical->maximum());
  horizontalScrollBar()->setValue(horizontal);
}

bool StatusBox::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Paint) SyncColor();
  return QPlainTextEdit::viewportEvent(event);
}

}  // namespace kelvara::ui
