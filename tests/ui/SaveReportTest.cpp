// File > Save Report...: the whole report of the last run, as text or as JSON Lines, against
// what kelvara-verify writes for the same trees (the clock's times aside), at the status
// box's limit and past it.
#include <cstdio>

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "TerminalReport.h"
#include "WindowFixture.h"
#include "report/ResultLog.h"

using kelvara::Mode;
using kelvara::test::Read;
using kelvara::test::Terminal;
using kelvara::test::Timeless;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;
using kelvara::ui::ModalRunner;

class SaveReportTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ModalRunner::SetStrict(true); }
  void init() { ModalRunner::Reset(); }
  void cleanup() { QCOMPARE(ModalRunner::TakeUnexpected(), QStringList()); }

  // A folder run of `files` missing files (one name not UTF-8) and one of other data, at the
  // box's limit (the run stops there, as kelvara-verify --limit 9999 does) or going on past
  // it (as kelvara-verify does without a limit), saved in either form.
  void savedReportIsTheTerminals_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("pastLimit");
    QTest::addColumn<bool>("json");
    QTest::newRow("within the limit, text") << 3 << false << false;
    QTest::newRow("within the limit, JSON") << 3 << false << true;
    QTest::newRow("at the limit, text") << 400 << false << false;
    QTest::newRow("at the limit, JSON") << 400 << false << true;
    QTest::newRow("past the limit, text") << 400 << true << false;
    QTest::newRow("past the limit, JSON") << 400 << true << true;
  }
  void savedReportIsTheTerminals() {
    QFETCH(int, files);
    QFETCH(bool, pastLimit);
    QFETCH(bool, json);
    QTemporaryDir dir;
    for (int i = 0; i < files; ++i)
      WriteFile(dir.filePath(QStringLiteral("A/missing-file-number-%1").arg(i)), "x");
    // A name that is not UTF-8, made from its bytes.
    kelvara::test::WriteFileAtBytes(kelvara::test::Bytes(dir.filePath("A")) + "/x\xe9");
    WriteFile(dir.filePath("A/same"), "one");
    WriteFile(dir.filePath("B/same"), "two");

    WindowFixture f;
    f.UseFolders(dir);
    f.state.checkData = true;
    f.Open();
    f.window->SetGoOnPastLimit(pastLimit);
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.WaitForRunEnd());

    // The box: at most its limit, then the overflow line, and past it the count.
    const QString box = f.LogText();
    const bool overflowed = files > 100;
    QCOMPARE(box.contains("VERIFY TERMINATED - EXCESS ERRORS!"), overflowed);
    if (overflowed) QVERIFY2(box.endsWith("EXCESS ERRORS!"), qPrintable(box.right(200)));
    const QString holds =
        QStringLiteral("The whole report holds %1 findings: File, Save Report... saves it.")
            .arg(files + 2);
    QCOMPARE(f.ClosingLines().value(0) == holds, pastLimit);

    // A name without its type's suffix gets it.
    const QString saved = dir.filePath(json ? "report.jsonl" : "report.txt");
    bool savesAFile = false;
    ModalRunner::SetNextAction([&](QDialog& dialog) {
      auto& files = dynamic_cast<QFileDialog&>(dialog);
      savesAFile = files.acceptMode() == QFileDialog::AcceptSave;
      files.selectNameFilter(files.nameFilters().at(json ? 1 : 0));
      files.selectFile(json ? dir.filePath("report") : saved);
      return int(QDialog::Accepted);
    });
    f.window->OnSaveReport();
    QCOMPARE(ModalRunner::TakeShown(), QStringList{"Save Report"});
    QVERIFY(savesAFile);

    QStringList arguments{"--check-data"};
    if (json) arguments << "--json";
    if (!pastLimit)
      arguments << "--limit"
                << "9999";
    arguments << "--" << dir.filePath("A") << dir.filePath("B");
    const QByteArray terminal = Terminal(arguments);
    const QByteArray report = Read(saved);
    QCOMPARE(Timeless(report), Timeless(terminal));
    // A run that stopped at the limit may not have come to that name.
    if (!overflowed || pastLimit) QVERIFY(report.contains(json ? "path_base64" : "x\xe9"));
  }

  // Save Report is offered only once a run has left a report, and never during one.
  void saveIsOfferedAfterARun() {
    WindowFixture f;
    f.state.mode = Mode::SingleFile;
    f.state.file1 = "/no/such/file";
    f.state.file2 = std::string("/");
    f.Open();
    auto* save = f.window->findChild<QAction*>("ID_SAVE_REPORT");
    QVERIFY(save);
    QMenu* file = save->associatedObjects().isEmpty()
                      ? nullptr
                      : qobject_cast<QMenu*>(save->associatedObjects().first());
    QVERIFY(file);
    emit file->aboutToShow();
    QVERIFY(!save->isEnabled());
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    emit file->aboutToShow();
    QVERIFY(save->isEnabled());

    // A refused run's report is its refusal, as the terminal writes it.
    QTemporaryDir dir;
    ModalRunner::SetNextAction([&](QDialog& dialog) {
      dynamic_cast<QFileDialog&>(dialog).selectFile(dir.filePath("refused.txt"));
      return int(QDialog::Accepted);
    });
    f.window->OnSaveReport();
    ModalRunner::TakeShown();
    QCOMPARE(Timeless(Read(dir.filePath("refused.txt"))),
             Timeless(Terminal({"--", "/no/such/file", "/"})));
  }
};

QTEST_MAIN(SaveReportTest)
#include "SaveReportTest.moc"
