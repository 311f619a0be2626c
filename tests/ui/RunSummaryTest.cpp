// The window's summary of a run, below the report: its figures as text, and where it shows.
#include <QRegularExpression>
#include <QtTest>

#include "RunSummary.h"
#include "WindowFixture.h"

using kelvara::DeviceReadFigures;
using kelvara::Mode;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;
using kelvara::ui::RunFigures;
using kelvara::ui::RunSummary;

// Checks RunSummary's text from hand-built RunFigures, then checks the closing lines that a real
// window run leaves below its report.
class RunSummaryTest : public QObject {
  Q_OBJECT

 private slots:
  void figuresAsText_data() {
    QTest::addColumn<quint64>("files");
    QTest::addColumn<quint64>("folders");
    QTest::addColumn<double>("bytes");  // negative: no data compared
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("line");
    // Times are cut to whole seconds, not rounded, so 900 ms shows as 0:00. With no folders, the
    // line names only the files.
    QTest::newRow("two single files")
        << quint64(1) << quint64(0) << -1.0 << qint64(900) << "Compared 1 file, in 0:00.";
    QTest::newRow("grouped, a minute") << quint64(48210) << quint64(3905) << -1.0 << qint64(61000)
                                       << "Compared 48,210 files in 3,905 folders, in 1:01.";
    // 3,723,000 ms is 3,723 s, which is one hour, two minutes and three seconds, so it shows as
    // 1:02:03. 3 × 1024³ bytes reads as 3.0 GiB, and one folder stays singular.
    QTest::newRow("data, past an hour")
        << quint64(2) << quint64(1) << 3.0 * 1024 * 1024 * 1024 << qint64(3'723'000)
        << "Compared 2 files in 1 folder, 3.0 GiB of data, in 1:02:03.";
  }
  void figuresAsText() {
    QFETCH(quint64, files);
    QFETCH(quint64, folders);
    QFETCH(double, bytes);
    QFETCH(qint64, ms);
    QFETCH(QString, line);
    RunFigures figures;
    figures.files = files;
    figures.folders = folders;
    // A negative row value turns the Check Data flag off, and the byte count is clamped to zero.
    figures.dataCompared = bytes >= 0;
    figures.bytes = qMax(bytes, 0.0);
    figures.milliseconds = ms;
    // Without reads set, the summary is exactly one line.
    QCOMPARE(RunSummary(figures), QStringList{line});
  }

  void readsFromTheDrive() {
    DeviceReadFigures reads;
    reads.proven = 118;
    reads.unproven[0] = 2;
    RunFigures figures;
    figures.reads = &reads;
    // value(1) is the second line, the one on drive reads. It gives an empty string if RunSummary
    // returned only one line, so the comparison fails instead of crashing.
    QCOMPARE(RunSummary(figures).value(1),
             QStringLiteral("Files of path 2 read from the drive: 118 proven, 2 not proven."));
    // With memory left at zero, the in-memory clause is absent; a non-zero count appends it.
    reads.memory = 3;
    QCOMPARE(RunSummary(figures).value(1),
             QStringLiteral("Files of path 2 read from the drive: 118 proven, 2 not proven, 3 in "
                            "memory."));
  }

  // A run to its end, with Check Data, closes with its summary below the report, which
  // keeps its own last line; a refused run has none.
  void aRunEndsWithItsSummary() {
    // Both sides get the same two files, one of 5 bytes and one of 4 in a subfolder. The run finds
    // no difference, and Check Data reports 5 + 4 = 9 bytes.
    QTemporaryDir dir;
    for (const char* side : {"A", "B"}) {
      WriteFile(dir.filePath(QStringLiteral("%1/one").arg(side)), "12345");
      WriteFile(dir.filePath(QStringLiteral("%1/sub/two").arg(side)), "6789");
    }
    WindowFixture f;
    f.UseFolders(dir);
    f.state.checkData = true;
    f.Open();
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.WaitForRunEnd());
    QVERIFY(f.LogText().endsWith("Verify completed!"));
    const QStringList closing = f.ClosingLines();
    QCOMPARE(closing.size(), 2);
    // The elapsed time varies, so only its shape is matched.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^Compared 2 files in 2 folders, 9 bytes of data, in \\d+:\\d\\d\\.$"))
            .match(closing[0])
            .hasMatch(),
        qPrintable(closing[0]));
    QVERIFY2(closing[1].startsWith("Files of path 2 read from the drive: "),
             qPrintable(closing[1]));

    // A folder that does not exist makes the next run refused. Its abort is already in the log
    // when the click returns, with no wait.
    f.state.folder1 = "/no/such/folder";
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.LogText().endsWith("Verify aborted."));
    QCOMPARE(f.ClosingLines(), QStringList());
  }
};

QTEST_MAIN(RunSummaryTest)
#include "RunSummaryTest.moc"
