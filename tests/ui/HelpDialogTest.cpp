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

  // The focus starts on OK; Tab reaches the text, whose keys scroll it, and goes back to
  // OK, where Enter closes the window.
  void keyboardReadsTheTextAndCloses() {
    HelpDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* ok = dialog.findChild<QPushButton*>("IDOK");
    auto* text = dialog.findChild<QTextEdit*>("IDC_HELP_TEXT");
    QScrollBar* bar = text->verticalScrollBar();
    QTRY_COMPARE(QApplication::focusWidget(), ok);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), text);

    struct Step {
      Qt::Key key;
      const char* what;
      std::function<bool(int before, int after)> holds;
    };
    const Step steps[] = {
        {Qt::Key_Down, "down a line", [](int b, int a) { return a > b; }},
        {Qt::Key_PageDown, "down a page",
         [&](int b, int a) { return a >= b + bar->pageStep() / 2; }},
        {Qt::Key_Up, "up a line", [](int b, int a) { return a < b; }},
        {Qt::Key_End, "to the end", [&](int, int a) { return a == bar->maximum(); }},
        {Qt::Key_PageUp, "up a page", [](int b, int a) { return a < b; }},
        {Qt::Key_Home, "to the top", [](int, int a) { return a == 0; }},
    };
    for (const Step& step : steps) {
      const int before = bar->value();
      QTest::keyClick(text, step.key);
      QVERIFY2(step.holds(before, bar->value()), step.what);
    }

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ok);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // On a dark desktop the plain and the black text take the desktop's text colour, and the
  // coloured headings and words keep a hue that reads on the background; on a light one
  // every colour of the document stays as it is.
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
    QSet<QRgb> colours;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (it.fragment().text().trimmed().isEmpty()) continue;
        const QColor color = format.hasProperty(QTextFormat::ForegroundBrush)
                                 ? format.foreground().color()
                                 : text->palette().color(QPalette::Text);
        QVERIFY2(ContrastRatio(color, base) >= 3.0,
                 qPrintable(it.fragment().text() + ": " + color.name() + " on " + base.name()));
        colours.insert(color.rgb());
      }
    }
    if (!dark) {
      for (QRgb expected : {qRgb(128, 0, 128), qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 0)})
        QVERIFY2(colours.contains(expected), qPrintable(QColor(expected).name()));
    }
    QVERIFY(colours.size() >= 4);  // the headings and the words keep colours of their own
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
