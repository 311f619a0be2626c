// The Help window: its layout in dialog units, OK with the focus, and the whole help
// document at every opening.
#include <functional>
#include <memory>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "CaretKeys.h"
#include "Contrast.h"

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
  }

  // The focus starts on OK; Tab reaches the text, where the keys move a caret through it
  // line by line and page by page, Ctrl+Home and Ctrl+End to its ends, and goes back to OK,
  // where Enter closes the window.
  void keyboardReadsTheTextAndCloses() {
    HelpDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* ok = dialog.findChild<QPushButton*>("IDOK");
    auto* text = dialog.findChild<QTextEdit*>("IDC_HELP_TEXT");
    QTRY_COMPARE(QApplication::focusWidget(), ok);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), text);
    kelvara::test::CheckCaretKeys(text);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ok);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // Every text of the document reads on the box's background (4.5:1), on a light desktop
  // and on a dark one: the plain and the black text take the desktop's text colour where
  // they would not read, and the purple headings, the red warning and the green and red
  // words keep their hues, deepened or lightened only as far as needed.
  void documentColoursReadOnTheBackground_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void documentColoursReadOnTheBackground() {
    QFETCH(bool, dark);
    QPalette palette;
    if (dark) {
      palette.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
      palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xec));
    }
    QApplication::setPalette(palette);
    HelpDialog dialog;
    auto* text = dialog.findChild<QTextEdit*>("IDC_HELP_TEXT");
    const QColor base = text->palette().color(QPalette::Base);
    QHash<QString, QColor> colourOf;  // of each phrase below
    const QStringList phrases = {"Description:", "THERE COULD STILL BE DIFFERENT",
                                 "green background", "red background"};
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (it.fragment().text().trimmed().isEmpty()) continue;
        const QColor color = format.hasProperty(QTextFormat::ForegroundBrush)
                                 ? format.foreground().color()
                                 : text->palette().color(QPalette::Text);
        QVERIFY2(ContrastRatio(color, base) >= 4.5,
                 qPrintable(it.fragment().text() + ": " + color.name() + " on " + base.name()));
        for (const QString& phrase : phrases)
          if (it.fragment().text().contains(phrase)) colourOf[phrase] = color;
      }
    }
    // The document's purple, red and green, by hue.
    const std::pair<QString, QColor> hues[] = {
        {"Description:", QColor(128, 0, 128)},
        {"THERE COULD STILL BE DIFFERENT", QColor(255, 0, 0)},
        {"green background", QColor(0, 128, 0)},
        {"red background", QColor(255, 0, 0)}};
    for (const auto& [phrase, original] : hues) {
      QVERIFY2(colourOf.contains(phrase), qPrintable(phrase));
      const QColor shown = colourOf[phrase];
      QVERIFY2(shown.hslSaturation() > 0 && qAbs(shown.hslHue() - original.hslHue()) <= 2,
               qPrintable(phrase + ": " + shown.name()));
    }
    // Where the document's own colour reads, it stays.
    if (!dark) QCOMPARE(colourOf["Description:"], QColor(128, 0, 128));
    QApplication::setPalette(QPalette());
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
      QCOMPARE(dialog.Stream().pos, dialog.Stream().total);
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
