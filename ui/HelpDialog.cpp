// The Help window and the transfer of the help document into it.
#include "HelpDialog.h"

#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "Contrast.h"
#include "DialogUnits.h"
#include "FocusRing.h"
#include "HelpStream.h"
#include "RtfReader.h"
#include "ScreenFit.h"

namespace kelvara::ui {
namespace {

// The help text box, with a focus ring.
class HelpText : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;

 protected:
  bool event(QEvent* event) override {
    const bool handled = QTextEdit::event(event);
    PaintFocusRing(*this, *event);
    return handled;
  }
};

// The document's colours on the box's background: a colour that reads (4.5:1) stays; a
// grey or black that does not is the desktop's text colour, as the document's plain text
// is; any other keeps its hue, darkened or lightened just until it reads (the red warning
// is a deeper red on white, a lighter red on a dark background).
void ReadableColors(QTextDocument& document, const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (!format.hasProperty(QTextFormat::ForegroundBrush)) continue;
      const QColor color = format.foreground().color();
      if (ContrastRatio(color, base) >= kReadableContrast) continue;
      QTextCharFormat readable;
      readable.setForeground(color.hslSaturation() == 0 ? text : ReadableOn(color, base));
      QTextCursor cursor(&document);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(readable);
    }
  }
}

}  // namespace

HelpDialog::HelpDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("IDD_HELP"));
  setWindowTitle(tr("Help on Kelvara"));
  const DialogUnits units(*this);
  setFixedSize(units.X(299), units.Y(265));

  // Made in tab order: OK first, where the focus starts, then the text.
  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName(QStringLiteral("IDOK"));
  ok_->setGeometry(units.Rect(124, 244, 50, 14));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  text_ = new HelpText(this);
  text_->setObjectName(QStringLiteral("IDC_HELP_TEXT"));
  text_->setAccessibleName(tr("Help on Kelvara"));
  text_->setGeometry(units.Rect(7, 7, 285, 231));
  text_->setReadOnly(true);
  // The document breaks its own lines; a long line scrolls sideways with the caret.
  text_->setLineWrapMode(QTextEdit::NoWrap);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A caret that the keys move through the text (arrows, Page Up/Down, Ctrl+Home,
  // Ctrl+End), so that a screen reader reads it line by line; the text stays read-only.
  // Tab reaches it after OK; Tab and Shift+Tab leave it again.
  text_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  text_->setFocusPolicy(Qt::StrongFocus);
  text_->setTabChangesFocus(true);
  text_->setTabStopDistance(48);  // half an inch past the document's own tab stops

  stream_.total = HelpDocumentLength + 1;
  stream_.pos = 0;
  RtfReader reader(*text_->document());
  StreamIn(reader, HelpStreamCallback, CookieOf(stream_));
  ReadableColors(*text_->document(), text_->palette());
  text_->moveCursor(QTextCursor::Start);  // the reading left the caret at the end

  FitToScreen(*this, *text_);
  ok_->setFocus();
}

}  // namespace kelvara::ui
