// The status box.
#include "StatusBox.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>

#include "FindingActions.h"
#include "FocusRing.h"
#include "report/Finding.h"
#include "report/JsonText.h"
#include "report/ResultLog.h"

namespace kelvara::ui {
namespace {

// The log's bytes as the box shows them: CR LF as a line break, none after the last line. A
// line feed in a name starts a line of its own too; any other control character in a name (a
// lone CR would start one as well) shows as its Unicode control picture, in its place. A byte
// that is not part of a UTF-8 character, and each byte of a C1 control, shows as "\xHH" and
// a backslash as "\\", as a terminal shows them: two names that differ in such bytes look
// different, and none looks like another's escape.
QString Displayed(std::string_view text) {
  const std::string lines = WithLineFeeds(text);
  std::string escaped;
  escaped.reserve(lines.size());
  auto escape = [&escaped](unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    escaped += "\\x";
    escaped += kDigits[byte >> 4];
    escaped += kDigits[byte & 0xF];
  };
  for (std::size_t at = 0; at < lines.size();) {
    const auto byte = static_cast<unsigned char>(lines[at]);
    const std::size_t length = byte < 0x80 ? 1 : Utf8Length(std::string_view(lines).substr(at));
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(lines[at + 1]) <= 0x9F) {
      escape(byte);
      escape(static_cast<unsigned char>(lines[at + 1]));
    } else if (length == 0) {
      escape(byte);
    } else if (byte == '\\') {
      escaped += "\\\\";
    } else {
      escaped.append(lines, at, length);
    }
    at += length == 0 ? 1 : length;
  }
  QString shown = QString::fromUtf8(escaped.data(), static_cast<qsizetype>(escaped.size()));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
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
  setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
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

QString StatusBox::OutcomeDescription(Outcome outcome, bool refused) {
  switch (outcome) {
    case OutcomeDifferences:
      return refused ? QStringLiteral("Verify aborted") : QStringLiteral("Differences found");
    case OutcomeMatch:
      return QStringLiteral("Both sides match");
    default:
      return QString();
  }
}

void StatusBox::SyncColor(const std::string& text) {
  const Outcome outcome = log_.outcome();
  if (outcome == OutcomeNone) {
    // The desktop's own colours, also after a change of the desktop's theme.
    if (testAttribute(Qt::WA_SetPalette)) setPalette(QPalette());
  } else {
    const QColor base = OutcomeColor();
    const QColor text = Qt::black;
    if (palette().color(QPalette::Base) != base || palette().color(QPalette::Text) != text) {
      QPalette colored = palette();
      colored.setColor(QPalette::Base, base);
      colored.setColor(QPalette::Text, text);
      setPalette(colored);
    }
  }
  // A refusal before the run is the log's only block that ends without a line end.
  const bool refused = !text.empty() && text.back() != '\n';
  const QString words = OutcomeDescription(outcome, refused);
  if (words != described_) {
    described_ = words;
    Describe();
    emit OutcomeShown(words);
  }
}

void StatusBox::SetNote(const QString& note) {
  if (note == note_) return;
  note_ = note;
  setToolTip(note);
  Describe();
}

void StatusBox::Describe() {
  // Tells screen readers itself that the description changed.
  const QString& outcome = described_;
  setAccessibleDescription(note_.isEmpty()     ? outcome
                           : outcome.isEmpty() ? note_
                                               : outcome + QLatin1Char('\n') + note_);
}

void StatusBox::ShowLog() {
  std::string text = log_.Text();
  SyncColor(text);
  if (text == shown_) return;
  QScrollBar* vertical = verticalScrollBar();
  const bool followEnd = vertical->value() >= EndPosition();
  // A caret on the last line goes on to the newest; one that a reader has moved up stays.
  const bool caretAtEnd = textCursor().blockNumber() == document()->blockCount() - 1;
  const int horizontal = horizontalScrollBar()->value();
  QString displayed = Displayed(text);
  if (!text.empty() && !opening_.isEmpty())
    displayed.prepend(opening_.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  if (!displayed_.isEmpty() && displayed.startsWith(displayed_)) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(displayed.mid(displayed_.size()));
  } else {
    setPlainText(displayed);
  }
  shown_ = std::move(text);
  displayed_ = std::move(displayed);
  closingLines_ = 0;
  const int top = vertical->value();
  if (caretAtEnd) setTextCursor(QTextCursor(document()->lastBlock()));
  // The view stays where the user scrolled it, wherever the caret is.
  vertical->setValue(followEnd ? EndPosition() : top);
  horizontalScrollBar()->setValue(horizontal);
}

void StatusBox::SetOpeningLines(const QStringList& lines) {
  opening_ = lines;
}

void StatusBox::AddClosingLine(const QString& line) {
  const QString added = (displayed_.isEmpty() ? QString() : QStringLiteral("\n")) + line;
  const bool followEnd = verticalScrollBar()->value() >= EndPosition();
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText(added);
  displayed_ += added;
  ++closingLines_;
  if (followEnd) verticalScrollBar()->setValue(EndPosition());
}

std::string StatusBox::PathAt(int block) const {
  // Below the opening lines, the box's lines are the log's, one for one.
  if (!shown_.empty()) block -= OpeningLines();
  if (block < 0) return {};
  const std::string text = WithLineFeeds(shown_);
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(std::string_view(text).substr(from, end - from));
    from = end + 1;
  }
  auto isMessage = [&lines](std::size_t at) {
    for (FindingKind kind : {FindingKind::Missing, FindingKind::Extra, FindingKind::Size,
                             FindingKind::Time, FindingKind::Data, FindingKind::Error})
      for (bool folder : {false, true}) {
        const std::string_view message = FindingMessage(kind, folder);
        if (lines[at] == message.substr(0, message.find('\r'))) return true;
      }
    return false;
  };
  auto pathLine = [&lines](std::size_t at) {
    return at < lines.size() && lines[at].starts_with("  ") ? std::string(lines[at].substr(2))
                                                            : std::string();
  };
  const auto at = static_cast<std::size_t>(block);
  if (at >= lines.size()) return {};
  if (isMessage(at)) return pathLine(at + 1);
  return at > 0 && isMessage(at - 1) ? pathLine(at) : std::string();
}

QMenu* StatusBox::BuildMenu(int block) {
  QMenu* menu = createStandardContextMenu();
  const std::string path = PathAt(block);
  if (path.empty()) return menu;
  QAction* first = menu->actions().value(0);
  auto* show = new QAction(QStringLiteral("Show in Folder"), menu);
  show->setObjectName(QStringLiteral("ShowInFolder"));
  connect(show, &QAction::triggered, this, [path] { ShowInFolder(path); });
  auto* copy = new QAction(QStringLiteral("Copy Path"), menu);
  copy->setObjectName(QStringLiteral("CopyPath"));
  connect(copy, &QAction::triggered, this, [path] { CopyPath(path); });
  menu->insertActions(first, {show, copy});
  menu->insertSeparator(first);
  return menu;
}

void StatusBox::contextMenuEvent(QContextMenuEvent* event) {
  const bool keys = event->reason() == QContextMenuEvent::Keyboard;
  const QTextCursor line = keys ? textCursor() : cursorForPosition(event->pos());
  const QPoint at =
      keys ? viewport()->mapToGlobal(cursorRect(line).bottomLeft()) : event->globalPos();
  std::unique_ptr<QMenu> menu(BuildMenu(line.blockNumber()));
  menu->exec(at);
}

int StatusBox::EndPosition() const {
  // The box scrolls by lines, all of one height: the last line at the bottom has as many
  // lines above it as fit whole. The scroll bar would go one line further, leaving blank
  // space below the last line.
  const qreal line = blockBoundingRect(document()->firstBlock()).height();
  const qreal room = viewport()->height() - 2 * document()->documentMargin();
  const int fit = line > 0 ? qMax(1, static_cast<int>(room / line)) : 1;
  return qBound(0, document()->blockCount() - fit, verticalScrollBar()->maximum());
}

bool StatusBox::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Paint) SyncColor(shown_);
  return QPlainTextEdit::viewportEvent(event);
}

bool StatusBox::event(QEvent* event) {
  const bool handled = QPlainTextEdit::event(event);
  PaintFocusRing(*this, *event);
  return handled;
}

}  // namespace kelvara::ui
