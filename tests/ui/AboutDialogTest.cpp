// The About box: its notice as laid out, unwrapped, in the colour of editable text.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "AboutDialog.h"
#include "AboutNotice.h"

using kelvara::ui::AboutDialog;
using kelvara::ui::AboutNotice;

// Each slot builds its own dialog, so no window state carries from one test to the next.
class AboutDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void noticeKeepsItsLines() {
    QCOMPARE(AboutNotice.size(), std::size_t{297});
    AboutDialog about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* notice = about.findChild<QPlainTextEdit*>("IDC_ABOUT_TEXT");
    QVERIFY(notice);
    // The notice is built from its exact byte count, so nothing depends on a terminator.
    QString expected = QString::fromLatin1(AboutNotice.data(), AboutNotice.size());
    // The notice's CRLF line ends come back from toPlainText as single newlines, so the expected
    // text is changed to match.
    expected.replace("\r\n", "\n");
    QCOMPARE(notice->toPlainText(), expected);
    QCOMPARE(notice->document()->blockCount(), 15);  // 14 lines and the empty one after
    QCOMPARE(notice->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(!notice->verticalScrollBar()->isVisible());
    QVERIFY(!notice->horizontalScrollBar()->isVisible());
    QVERIFY(notice->isReadOnly());
    // Every line fits: nothing would need scrolling sideways.
    QCOMPARE(notice->horizontalScrollBar()->maximum(), 0);
  }

  void noticeIsPaintedInTheWindowColour() {
    // The brush is static and shared by every dialog built after this call, so it must be set
    // before construction.
    AboutDialog::SetWindowBrush(QBrush(QColor(1, 2, 3)));
    AboutDialog about;
    auto* notice = about.findChild<QPlainTextEdit*>("IDC_ABOUT_TEXT");
    QCOMPARE(notice->palette().color(QPalette::Base), QColor(1, 2, 3));
    // The other controls keep the dialog's colours.
    auto* ok = about.findChild<QPushButton*>("IDOK");
    QCOMPARE(ok->palette().color(QPalette::Button), about.palette().color(QPalette::Button));
    // Restores the default brush so that later slots see the dialog's own colours.
    AboutDialog::SetWindowBrush(QBrush());
  }

  void okHasTheFocusAndCloses() {
    AboutDialog about;
    about.show();
    about.activateWindow();
    // The focus widget is only meaningful once the window is active, so the focus check waits for
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(&about));
    auto* ok = about.findChild<QPushButton*>("IDOK");
    QCOMPARE(QApplication::focusWidget(), ok);
    QVERIFY(ok->isDefault());
    // Return goes to the default button, which accepts the dialog and hides it.
    QTest::keyClick(&about, Qt::Key_Return);
    QVERIFY(!about.isVisible());
    QCOMPARE(about.result(), int(QDialog::Accepted));
    QCOMPARE(about.windowTitle(), QStringLiteral("About Kelvara"));
    QVERIFY(about.findChild<QLabel*>("IDR_MAINFRAME")->pixmap().width() > 0);
  }
};

QTEST_MAIN(AboutDialogTest)
#include "AboutDialogTest.moc"
