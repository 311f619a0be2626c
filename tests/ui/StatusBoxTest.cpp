// The status box as a report grows in it, in light and dark desktop colours: which lines
// are in view, whether its text reads on the outcome's colour, and what it tells screen
// readers.
#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "CaretKeys.h"
#include "Contrast.h"
#include "DarkPalette.h"
#include "HelpDialog.h"
#include "WindowFixture.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"

using kelvara::test::WindowFixture;
using kelvara::ui::ContrastRatio;
using kelvara::ui::ReadableOn;
using kelvara::ui::StatusBox;

namespace {

// Where line `block` of the box is drawn, in its viewport.
QRect LineRect(StatusBox* box, int block) {
  return box->cursorRect(QTextCursor(box->document()->findBlockByNumber(block)));
}

}  // namespace

class StatusBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QApplication::setPalette(QPalette()); }

  void contrastRatio_data() {
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("either order") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same") << QColor(100, 250, 100) << QColor(100, 250, 100) << 1.0;
    // Reference values of the guidelines' own calculator.
    QTest::newRow("red on white") << QColor(255, 0, 0) << QColor(Qt::white) << 4.0;
    QTest::newRow("grey 777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
  }
  void contrastRatio() {
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY2(qAbs(ContrastRatio(a, b) - ratio) < 0.01,
             qPrintable(QString::number(ContrastRatio(a, b))));
  }

  void readableOnKeepsWhatReadsAndMovesWhatDoesNot_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("kept");
    QTest::newRow("black on light red") << QColor(Qt::black) << StatusBox::colorDifferences << true;
    QTest::newRow("light text on light red")
        << QColor(0xee, 0xee, 0xec) << StatusBox::colorDifferences << false;
    QTest::newRow("light text on light green")
        << QColor(0xee, 0xee, 0xec) << StatusBox::colorMatch << false;
    QTest::newRow("purple on dark grey")
        << QColor(128, 0, 128) << QColor(0x2d, 0x2d, 0x2d) << false;
    QTest::newRow("white on dark grey") << QColor(Qt::white) << QColor(0x2d, 0x2d, 0x2d) << true;
  }
  void readableOnKeepsWhatReadsAndMovesWhatDoesNot() {
    QFETCH(QColor, color);
    QFETCH(QColor, background);
    QFETCH(bool, kept);
    const QColor readable = ReadableOn(color, background);
    QVERIFY(ContrastRatio(readable, background) >= 4.5);
    QCOMPARE(readable == color, kept);
  }

  // In light and dark desktop colours and in every outcome, the text reads on the box;
  // without an outcome the box keeps the desktop's colours.
  void textReadsOnEveryOutcome_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("outcome");
    for (bool dark : {false, true}) {
      const char* theme = dark ? "dark" : "light";
      QTest::addRow("%s, none", theme) << dark << int(kelvara::OutcomeNone);
      QTest::addRow("%s, differences", theme) << dark << int(kelvara::OutcomeDifferences);
      QTest::addRow("%s, match", theme) << dark << int(kelvara::OutcomeMatch);
    }
  }
  void textReadsOnEveryOutcome() {
    QFETCH(bool, dark);
    QFETCH(int, outcome);
    if (dark) QApplication::setPalette(DarkPalette());
    const QPalette desktop = QApplication::palette();
    WindowFixture f;
    f.Open();
    kelvara::AppendLog(f.state, f.port, "Verify started.\r\n");
    if (outcome == kelvara::OutcomeDifferences) f.state.log.MarkDifferences();
    if (outcome == kelvara::OutcomeMatch) QVERIFY(f.state.log.MarkMatchIfUndecided());
    kelvara::AppendLog(f.state, f.port, "Verify completed!\r\n");

    auto* box = f.Control<StatusBox>("IDC_LOG");
    const QColor base = box->palette().color(QPalette::Base);
    const QColor text = box->palette().color(QPalette::Text);
    QCOMPARE(base, box->OutcomeColor());
    QVERIFY2(ContrastRatio(text, base) >= 4.5, qPrintable(text.name() + " on " + base.name()));
    // On an outcome's colour the text is the darkest there is, not the lightest that passes;
    // without one it is the desktop's.
    QCOMPARE(text,
             outcome == kelvara::OutcomeNone ? desktop.color(QPalette::Text) : QColor(Qt::black));
    const QString description =
        StatusBox::OutcomeDescription(static_cast<kelvara::Outcome>(outcome));
    QCOMPARE(box->accessibleDescription(), description);
    // The outcome appears as a notification for screen readers, in the same words.
    QWidget* notice = f.Control("OutcomeNotice");
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(notice);
    QCOMPARE(access->role(), QAccessible::Notification);
    QCOMPARE(notice->isVisible(), outcome != kelvara::OutcomeNone);
    QCOMPARE(access->text(QAccessible::Name), description);

    // A cleared log takes the desktop's colours back, and the description goes.
    kelvara::ClearLog(f.state, f.port);
    QCOMPARE(box->palette().color(QPalette::Base), desktop.color(QPalette::Base));
    QCOMPARE(box->palette().color(QPalette::Text), desktop.color(QPalette::Text));
    QCOMPARE(box->accessibleDescription(), QString());
    QVERIFY(!f.Control("OutcomeNotice")->isVisible());
  }

  // A caret that the keys move through the report, line by line and page by page, and to
  // its ends, so that a screen reader reads it; it goes on to the newest line as the report
  // grows, unless the reader has moved it up.
  void caretReadsTheReport() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    auto* box = f.Control<StatusBox>("IDC_LOG");
    for (int i = 0; i < 100; ++i)
      kelvara::AppendLog(f.state, f.port, QStringLiteral("line %1\r\n").arg(i).toStdString());
    QCOMPARE(box->textCursor().blockNumber(), 99);
    box->setFocus(Qt::TabFocusReason);
    kelvara::test::CheckCaretKeys(box);

    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    kelvara::AppendLog(f.state, f.port, "line 100\r\n");
    QCOMPARE(box->textCursor().blockNumber(), 100);
    QTest::keyClick(box, Qt::Key_Up);
    kelvara::AppendLog(f.state, f.port, "line 101\r\n");
    QCOMPARE(box->textCursor().blockNumber(), 99);
    QCOMPARE(box->toPlainText().section('\n', -1), QStringLiteral("line 101"));
  }

  // The frames of the status box and of the help text show the focus in the highlight
  // colour, and only while they have it.
  void focusRingShowsOnTheTextBoxes_data() {
    QTest::addColumn<bool>("help");
    QTest::newRow("status box") << false;
    QTest::newRow("help text") << true;
  }
  void focusRingShowsOnTheTextBoxes() {
    QFETCH(bool, help);
    WindowFixture f;
    kelvara::ui::HelpDialog dialog;
    QWidget* window = f.window.get();
    QWidget* box = f.Control("IDC_LOG");
    if (help) {
      window = &dialog;
      box = dialog.findChild<QWidget*>("IDC_HELP_TEXT");
    } else {
      f.state.file1 = "/x";
      f.Open();
    }
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QColor highlight = box->palette().color(QPalette::Highlight);
    auto edgeIsHighlight = [&] {
      const QImage image = box->grab().toImage();
      return QColor(image.pixel(image.width() / 2, 0)) == highlight &&
             QColor(image.pixel(0, image.height() / 2)) == highlight;
    };
    QVERIFY(!box->hasFocus());
    QVERIFY(!edgeIsHighlight());
    box->setFocus(Qt::TabFocusReason);
    QVERIFY(box->hasFocus());
    QVERIFY(edgeIsHighlight());
  }

  // The newest line is at the bottom while a report grows, never above blank lines; a
  // report that fits shows from its first line; a user who scrolled up stays there.
  void newestLineInViewWithoutScrollingPastTheEnd_data() {
    QTest::addColumn<int>("lines");
    QTest::newRow("fits") << 3;
    QTest::newRow("one more than fits") << 0;  // filled in from the box's height
    QTest::newRow("long") << 300;
  }
  void newestLineInViewWithoutScrollingPastTheEnd() {
    QFETCH(int, lines);
    WindowFixture f;
    f.Open();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto* box = f.Control<StatusBox>("IDC_LOG");
    const int lineHeight = box->fontMetrics().lineSpacing();
    const int viewHeight = box->viewport()->height();
    if (lines == 0) lines = viewHeight / lineHeight + 1;

    kelvara::AppendLog(f.state, f.port, "Verify started.\r\n");
    for (int i = 1; i < lines; ++i)
      kelvara::AppendLog(f.state, f.port, QStringLiteral("line %1\r\n").arg(i).toStdString());
    QCOMPARE(box->document()->blockCount(), lines);  // no empty line after the last
    const QRect first = LineRect(box, 0);
    const QRect last = LineRect(box, lines - 1);
    QVERIFY2(last.bottom() <= viewHeight, "the newest line is below the view");
    if (lines * lineHeight <= viewHeight) {
      QCOMPARE(box->verticalScrollBar()->value(), 0);
      QVERIFY(first.top() >= 0);
    } else {
      QVERIFY2(last.bottom() > viewHeight - lineHeight - 4,
               qPrintable(QStringLiteral("blank space below the newest line: %1 of %2")
                              .arg(viewHeight - last.bottom())
                              .arg(viewHeight)));
    }

    // Scrolled up, the view stays where the user left it as the report grows.
    box->verticalScrollBar()->setValue(0);
    kelvara::AppendLog(f.state, f.port, "one more\r\n");
    QCOMPARE(box->verticalScrollBar()->value(), 0);
  }
};

QTEST_MAIN(StatusBoxTest)
#include "StatusBoxTest.moc"
