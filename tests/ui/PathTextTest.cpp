// Paths between bytes and the widgets' text: any bytes come back exactly, valid UTF-8 is
// plain text, and what is not shows as the replacement character.
#include <QtTest>

#include "PathText.h"

using kelvara::ui::PathBytes;
using kelvara::ui::PathDisplay;
using kelvara::ui::PathText;

class PathTextTest : public QObject {
  Q_OBJECT

 private slots:
  void bytesComeBackExactly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");  // as a user sees it
    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("ASCII") << QByteArray("/home/user/file.txt") << "/home/user/file.txt";
    QTest::newRow("UTF-8 of every length")
        << QByteArray("/\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80") << QString::fromUtf8("/é/€/😀");
    QTest::newRow("Latin-1 byte") << QByteArray("/caf\xe9") << "/caf" + bad;
    QTest::newRow("sequence cut off at the end") << QByteArray("/x\xc3") << "/x" + bad;
    QTest::newRow("sequence cut off before a slash")
        << QByteArray("/\xe2\x82/y") << "/" + bad + bad + "/y";
    QTest::newRow("overlong slash") << QByteArray("/\xc0\xaf") << "/" + bad + bad;
    QTest::newRow("encoded surrogate") << QByteArray("/\xed\xa0\x80") << "/" + bad + bad + bad;
    QTest::newRow("past Unicode's end")
        << QByteArray("/\xf4\x90\x80\x80") << "/" + bad + bad + bad + bad;
    QTest::newRow("lone continuation bytes") << QByteArray("/\x80\xbf") << "/" + bad + bad;
    QTest::newRow("control characters") << QByteArray("/a\tb\nc") << "/a\tb\nc";
  }
  void bytesComeBackExactly() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString text = PathText(bytes);
    QCOMPARE(PathBytes(text), bytes);
    QCOMPARE(PathDisplay(text), shown);
    QCOMPARE(PathText(bytes.toStdString()), text);
    // Valid UTF-8 is its plain text, which other code may decode on its own.
    if (QString::fromUtf8(bytes).toUtf8() == bytes) QCOMPARE(text, QString::fromUtf8(bytes));
  }

  // Two names that differ only in a byte that is not UTF-8 stay apart.
  void namesThatShowAlikeStayApart() {
    const QByteArray a("/caf\xe9"), b("/caf\xe8");
    QCOMPARE(PathDisplay(PathText(a)), PathDisplay(PathText(b)));
    QVERIFY(PathText(a) != PathText(b));
    QCOMPARE(PathBytes(PathText(b)), b);
  }
};

QTEST_MAIN(PathTextTest)
#include "PathTextTest.moc"
