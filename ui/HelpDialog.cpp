// The Help window and the transfer of the help document into it.
#include "HelpDialog.h"

#include <QPushButton>
#include <QTextEdit>

#include "DialogUnits.h"
#include "HelpStream.h"
#include "RtfReader.h"

namespace kelvara::ui {

HelpDialog::HelpDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("IDD_HELP"));
  setWindowTitle(tr("Help on Kelvara"));
  const DialogUnits units(font());
  setFixedSize(units.X(299), units.Y(265));

  // Made in tab order: OK first, and the text box takes no focus from the keyboard.
  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName(QStringLiteral("IDOK"));
  ok_->setGeometry(units.Rect(124, 244, 50, 14));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  text_ = new QTextEdit(this);
  text_->setObjectName(QStringLiteral("IDC_HELP_TEXT"));
  text_->setGeometry(units.Rect(7, 7, 285, 231));
  text_->setReadOnly(true);
  // The document breaks its own lines; a long line scrolls sideways with the caret.
  text_->setLineWrapMode(QTextEdit::NoWrap);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFocusPolicy(Qt::ClickFocus);
  text_->setTabStopDistance(48);  // half an inch past the document's own tab stops

  HelpStreamTotal = HelpDocumentLength + 1;
  HelpStreamPos = 0;
  RtfReader reader(*text_->document());
  StreamIn(reader, HelpStreamCallback, 1);
  text_->moveCursor(QTextCursor::Start);  // the reading left the caret at the end

  ok_->setFocus();
}

}  // namespace kelvara::ui
