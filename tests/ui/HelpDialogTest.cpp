// The Help window: its layout in dialog units, OK with the focus, and the whole help
// document at every opening.
#include <memory>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "DialogUnits.h"
#include "HelpDialog.h"
#include "HelpStream.h"
#include "ModalRunner.h"
#include "RtfReader.h"

using namespace kelvara::ui;

namespace {

// The help document read straight from its bytes, without the window's stream.
QString ExpectedText() {
  QTextDocument document;
  RtfReader reader(document);
  reader.Feed(HelpDocument, static_cast<std::size_t>(HelpDocumentLength) + 1);
  reader.Finish();
  return document.toPlainText();
}

}  // namespace

class HelpDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { ModalRunner::Reset(); }

  void layout() {
    HelpDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("IDD_HELP"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Help on Kelvara"));
    const DialogUnits units(dialog.font());
    QCOMPARE(dialog.minimumSize(), QSize(units.X(299), units.Y(265)));
    QCOMPARE(dialog.maximumSize(), dialog.minimumSize());
    QCOMPARE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
             Qt::WindowFlags());

    auto* ok = dialog.findChild<QPushButton*>("IDOK");
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(ok->geometry(), units.Rect(124, 244, 50, 14));
    QVERIFY(ok->isDefault());

    auto* text = dialog.findChild<QTextEdit*>("IDC_HELP_TEXT");
    QVERIFY(text);
    QCOMPARE(text->geometry(), units.Rect(7, 7, 285, 231));
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!(text->focusPolicy() & Qt::TabFocus));
  }

  void okHasTheFocusAndCloses() {
    HelpDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* ok = dialog.findChild<QPushButton*>("IDOK");
    QTRY_COMPARE(QApplication::focusWidget(), ok);
    QTest::keyClick(&dialog, Qt::Key_Tab);  // the text box is no tab stop
    QCOMPARE(QApplication::focusWidget(), ok);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // As the main window opens it: a new box each time, run through the modal seam. The second
  // opening must not go on from where the first one's stream ended.
  void everyOpeningShowsTheWholeDocument() {
    const QString expected = ExpectedText();
    QVERIFY(expected.startsWith(QString(42, QLatin1Char(' ')) + "Help on Kelvara"));
    for (int opening = 1; opening <= 2; ++opening) {
      QString shown;
      ModalRunner::SetNextAction([&shown](QDialog& box) {
        shown = box.findChild<QTextEdit*>("IDC_HELP_TEXT")->toPlainText();
        return int(QDialog::Accepted);
      });
      HelpDialog dialog;
      ModalRunner::Exec(dialog);
      QCOMPARE(shown, expected);
      QCOMPARE(HelpStreamPos, HelpStreamTotal);
    }
    QCOMPARE(ModalRunner::TakeShown(), QStringList({"Help on Kelvara", "Help on Kelvara"}));
  }

  // The document breaks its own lines and the box has no horizontal scroll bar, so every line
  // must fit the box as it is shown.
  void linesFitTheBox() {
    HelpDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* text = dialog.findChild<QTextEdit*>("IDC_HELP_TEXT");
    QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
    QVERIFY(text->verticalScrollBar()->maximum() > 0);  // the document is longer than the box
    QCOMPARE(text->verticalScrollBar()->value(), 0);    // and shown from its top
  }
};

QTEST_MAIN(HelpDialogTest)
#include "HelpDialogTest.moc"
