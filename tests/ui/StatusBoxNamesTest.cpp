// The status box with names that hold control characters or bytes that are not UTF-8: the
// log's lines stay lines, a name's own line feed starts a line, every other control shows
// in its place, and names that differ in bytes look different.
#include <QTest>

#include "StatusBox.h"
#include "report/ResultLog.h"
#include "system/Platform.h"

using namespace kelvara;
using namespace kelvara::ui;

class StatusBoxNamesTest : public QObject {
  Q_OBJECT

 private slots:
  void controlCharactersInNamesKeepTheLines_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QStringList>("pathLines");  // how the path's line (or lines) show
    QTest::newRow("plain non-ASCII")
        << QByteArray("caf\xc3\xa9") << QStringList{QStringLiteral("  caf\u00e9")};
    QTest::newRow("title and colour sequences")
        << QByteArray("evil\x1b]0;TITLE\a\x1b[31mred")
        << QStringList{QStringLiteral("  evil\u241b]0;TITLE\u2407\u241b[31mred")};
    QTest::newRow("carriage return")
        << QByteArray("cr\rover") << QStringList{QStringLiteral("  cr\u240dover")};
    QTest::newRow("carriage return at the end, before the line end")
        << QByteArray("end\r") << QStringList{QStringLiteral("  end\u240d")};
    QTest::newRow("vertical tab, form feed, file separator, DEL")
        << QByteArray(
               "a\x0b"
               "b\x0c"
               "c\x1c"
               "d\x7f")
        << QStringList{QStringLiteral("  a\u240bb\u240cc\u241cd\u2421")};
    // As a terminal shows them: bytes that are not UTF-8 and C1 controls as \xHH, each
    // backslash doubled, so that no two names look alike.
    QTest::newRow("not UTF-8, e9")
        << QByteArray("x\xe9") << QStringList{QStringLiteral("  x\\xe9")};
    QTest::newRow("not UTF-8, e8")
        << QByteArray("x\xe8") << QStringList{QStringLiteral("  x\\xe8")};
    QTest::newRow("a cut character")
        << QByteArray("caf\xc3") << QStringList{QStringLiteral("  caf\\xc3")};
    QTest::newRow("an escape's spelling")
        << QByteArray("x\\xe9") << QStringList{QStringLiteral("  x\\\\xe9")};
    QTest::newRow("C1 control") << QByteArray(
                                       "a\xc2\x9b"
                                       "b")
                                << QStringList{QStringLiteral("  a\\xc2\\x9bb")};
    QTest::newRow("tab stays") << QByteArray("a\tb") << QStringList{QStringLiteral("  a\tb")};
    QTest::newRow("newline: a line of its own")
        << QByteArray("new\nline") << QStringList{QStringLiteral("  new"), QStringLiteral("line")};
    QTest::newRow("CR LF in a name: a line of its own")
        << QByteArray("crlf\r\nline")
        << QStringList{QStringLiteral("  crlf"), QStringLiteral("line")};
  }

  void controlCharactersInNamesKeepTheLines() {
    QFETCH(QByteArray, name);
    QFETCH(QStringList, pathLines);
    ResultLog log;
    std::atomic<bool> abortRequested{false};
    StatusBox box(log, nullptr);
    const std::string block =
        std::string("The following file is MISSING in path 2:\r\n  ") + name.toStdString() + "\r\n";
    // Once as the first showing, once added to a text already on show.
    log.Append(block, Platform::System(), abortRequested);
    box.ShowLog();
    log.Append(block, Platform::System(), abortRequested);
    box.ShowLog();

    QStringList finding =
        QStringList{QStringLiteral("The following file is MISSING in path 2:")} + pathLines;
    QCOMPARE(box.toPlainText(), (finding + finding).join(u'\n'));
    QCOMPARE(box.document()->blockCount(), 2 * finding.size());
  }
};

QTEST_MAIN(StatusBoxNamesTest)
#include "StatusBoxNamesTest.moc"
