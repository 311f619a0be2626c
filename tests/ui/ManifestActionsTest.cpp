// Tools > Record a Folder... and Verify Against a Record...: a folder recorded into a
// manifest from the window, with the refusals kelvara-verify --write-manifest makes, and a
// changed copy checked against the record giving the report kelvara-verify --manifest gives.
#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QtTest>

#include "DialogAnswers.h"
#include "RecordDialog.h"
#include "TerminalReport.h"
#include "WindowFixture.h"
#include "manifest/ManifestReader.h"

using kelvara::Mode;
using kelvara::test::AnswerBrowser;
using kelvara::test::Bytes;
using kelvara::test::Read;
using kelvara::test::Terminal;
using kelvara::test::Timeless;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;
using kelvara::ui::ModalRunner;
using kelvara::ui::RecordDialog;

namespace {

// Answers the next file dialog with `path`, as if typed into it and confirmed.
ModalRunner::Action AnswerFile(const QString& path) {
  return [path](QDialog& dialog) {
    dynamic_cast<QFileDialog&>(dialog).selectFile(path);
    return int(QDialog::Accepted);
  };
}

// Answers the next message box, keeping its text.
ModalRunner::Action AnswerMessage(QString* text) {
  return [text](QDialog& dialog) {
    *text = dynamic_cast<QMessageBox&>(dialog).text();
    return int(QMessageBox::Ok);
  };
}

// How a recording from the window ended.
struct Recorded {
  bool written = false;
  QString status;
  QString refusal;  // the message box's, when it was refused
};

// Tools > Record a Folder... of `folder` into `file`, the recording's box answered once it
// has ended (or, with `escape`, at once with Escape).
Recorded Record(WindowFixture& f, const QString& folder, const QString& file, bool escape = false) {
  Recorded result;
  ModalRunner::SetNextAction(AnswerBrowser(folder, "IDOK", nullptr));
  ModalRunner::SetNextAction(AnswerFile(file));
  ModalRunner::SetNextAction([&result, escape](QDialog& dialog) {
    if (auto* box = dynamic_cast<QMessageBox*>(&dialog)) {
      result.refusal = box->text();
      return int(QMessageBox::Ok);
    }
    auto& record = dynamic_cast<RecordDialog&>(dialog);
    if (escape) QTest::keyClick(&record, Qt::Key_Escape);
    if (!QTest::qWaitFor([&] { return record.Ended(); }, 20000)) return int(QDialog::Rejected);
    result.written = record.Written();
    result.status = record.Status();
    return int(QDialog::Accepted);
  });
  f.window->findChild<QAction*>("ID_RECORD_FOLDER")->trigger();
  if (!QTest::qWaitFor([] { return ModalRunner::Pending() == 0; }, 30000))
    result.status = "the boxes were not all asked for";
  return result;
}

QStringList Names(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace

class ManifestActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ModalRunner::SetStrict(true); }
  void init() { ModalRunner::Reset(); }
  void cleanup() { QCOMPARE(ModalRunner::TakeUnexpected(), QStringList()); }

  // What the manifest's name leads to decides: nothing, or an older manifest, is written
  // over; a photo, a folder or a link to one never is, and stays as it was; a pattern that
  // passes over every name records nothing and is refused.
  void recordingWritesOrRefuses_data() {
    QTest::addColumn<QString>("there");  // what is at the manifest's name first
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("refusal");  // empty: written
    QTest::newRow("new name") << ""
                              << ""
                              << "";
    QTest::newRow("an older manifest") << "manifest"
                                       << ""
                                       << "";
    QTest::newRow("an empty file") << "empty"
                                   << ""
                                   << "";
    QTest::newRow("a photo")
        << "photo"
        << ""
        << "The manifest could not be written to %1: it is there and is not a Kelvara "
           "manifest, so it is not replaced.";
    QTest::newRow("a link to a photo")
        << "link to photo"
        << ""
        << "The manifest could not be written to %1: it leads to a file that is there and is "
           "not a Kelvara manifest, so it is not replaced.";
    QTest::newRow("a folder") << "folder"
                              << ""
                              << "The manifest could not be written to %1: it is a folder.";
    QTest::newRow("a link to a folder")
        << "link to folder"
        << ""
        << "The manifest could not be written to %1: it leads to a folder.";
    QTest::newRow("every name passed over")
        << ""
        << "*"
        << "The pattern '*' passes over every name: a manifest would record nothing below %2.";
  }
  void recordingWritesOrRefuses() {
    QFETCH(QString, there);
    QFETCH(QString, pattern);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    WriteFile(dir.filePath("A/one"), "1");
    WriteFile(dir.filePath("A/sub/two"), "22");
    const QString manifest = dir.filePath("A.kvm");
    const QByteArray photo("\xff\xd8\xff\xe0\0\x10JFIF", 10);
    if (there == "manifest") {
      WindowFixture f;
      f.Open();
      QVERIFY(Record(f, dir.filePath("A"), manifest).written);
    } else if (there == "empty") {
      WriteFile(manifest, "");
    } else if (there == "photo" || there == "link to photo") {
      WriteFile(dir.filePath("photo.jpg"), photo);
      if (there == "photo") QVERIFY(QFile::rename(dir.filePath("photo.jpg"), manifest));
    } else if (there.contains("folder")) {
      QVERIFY(QDir().mkpath(dir.filePath("folder/inside")));
      if (there == "folder") QVERIFY(QFile::rename(dir.filePath("folder"), manifest));
    }
    if (there.startsWith("link to "))
      QVERIFY(
          QFile::link(dir.filePath(there == "link to photo" ? "photo.jpg" : "folder"), manifest));
    const QByteArray before = there.isEmpty() ? QByteArray() : Read(manifest);

    WindowFixture f;
    f.Open();
    if (!pattern.isEmpty()) f.state.excludedNames = {pattern.toStdString()};
    const Recorded recorded = Record(f, dir.filePath("A"), manifest);
    if (refusal.isEmpty()) {
      QVERIFY2(recorded.written, qPrintable(recorded.status + recorded.refusal));
      QVERIFY2(recorded.status.startsWith("Recorded 2 files in 2 folders"),
               qPrintable(recorded.status));
      QVERIFY(kelvara::IsManifest(Bytes(manifest)));
    } else {
      QCOMPARE(recorded.refusal,
               QString(refusal).replace("%1", manifest).replace("%2", dir.filePath("A")));
      QVERIFY(!recorded.written);
      if (there == "folder" || there == "link to folder")
        QCOMPARE(Names(manifest), QStringList{"inside"});
      else if (!there.isEmpty())
        QCOMPARE(Read(manifest), before);
      else
        QVERIFY(!QFileInfo::exists(manifest));
    }
    // Nothing is left beside it: no temporary file.
    QStringList expected{"A", "A.kvm"};
    if (there == "link to folder") expected << "folder";
    if (there == "link to photo") expected << "photo.jpg";
    if (!refusal.isEmpty() && there.isEmpty()) expected.removeAll("A.kvm");
    expected.sort();
    QCOMPARE(Names(dir.path()), expected);
  }

  // Escape stops a recording under way: no manifest is left under its name, no part of one
  // beside it.
  void escapeStopsARecording() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("A")));
    for (int i = 0; i < 8; ++i)
      kelvara::test::WriteSparseFile(dir.filePath(QStringLiteral("A/big-%1").arg(i)), 1LL << 31);
    WindowFixture f;
    f.Open();
    const Recorded recorded = Record(f, dir.filePath("A"), dir.filePath("A.kvm"), true);
    QVERIFY(!recorded.written);
    QCOMPARE(recorded.status,
             QStringLiteral("Stopped: no manifest was written to %1.").arg(dir.filePath("A.kvm")));
    QCOMPARE(Names(dir.path()), QStringList{"A"});
  }

  // A folder recorded from the window, then a changed copy checked against the record, with
  // and without Check Data: the report is kelvara-verify --manifest's, line for line; the
  // status box opens with the record; the window's own first path and options come back.
  void aCopyCheckedAgainstItsRecord_data() {
    QTest::addColumn<bool>("checkData");
    QTest::newRow("names, sizes and times") << false;
    QTest::newRow("with Check Data") << true;
  }
  void aCopyCheckedAgainstItsRecord() {
    QFETCH(bool, checkData);
    QTemporaryDir dir;
    WriteFile(dir.filePath("A/same"), "same");
    WriteFile(dir.filePath("A/changed"), "abcd");
    WriteFile(dir.filePath("A/gone"), "x");
    WriteFile(dir.filePath("A/skip.tmp"), "passed over");
    WriteFile(dir.filePath("A/sub/deep"), "deep");
    WriteFile(dir.filePath("B/same"), "same");
    WriteFile(dir.filePath("B/changed"), "abXd");
    WriteFile(dir.filePath("B/extra"), "new");
    WriteFile(dir.filePath("B/sub/deep"), "deeper");
    const QString manifest = dir.filePath("A.kvm");
    WindowFixture f;
    f.UseFolders(dir);
    f.state.folder1 = "/the/window/s/own";
    f.state.checkData = checkData;
    f.state.excludedNames = {"*.tmp"};
    f.Open();
    QVERIFY(Record(f, dir.filePath("A"), manifest).written);
    f.state.excludedNames.clear();  // the record's own hold for the check

    ModalRunner::SetNextAction(AnswerFile(manifest));
    f.window->findChild<QAction*>("ID_VERIFY_RECORD")->trigger();
    QTRY_COMPARE(ModalRunner::Pending(), 0);
    QCOMPARE(ModalRunner::TakeShown(),
             (QStringList{"Choose the folder to record", "Record Into a Manifest",
                          "Record a Folder", "Verify Against a Record"}));
    QVERIFY(f.WaitForRunEnd());
    QVERIFY2(f.LogText().startsWith(QStringLiteral("Checked against the record %1 of %2, made ")
                                        .arg(manifest, dir.filePath("A"))),
             qPrintable(f.LogText()));
    QCOMPARE(f.state.log.outcome(), kelvara::OutcomeDifferences);
    QCOMPARE(f.state.folder1, std::string("/the/window/s/own"));
    QVERIFY(f.state.excludedNames.empty() && f.state.passedOverFiles.empty());
    QVERIFY(f.state.platform == &kelvara::Platform::System() && !f.state.recorded);

    ModalRunner::SetNextAction(AnswerFile(dir.filePath("report.txt")));
    f.window->OnSaveReport();
    QStringList arguments{"--manifest", manifest};
    if (checkData) arguments << "--check-data";
    const QByteArray terminal = Terminal(arguments << "--" << dir.filePath("B"));
    QVERIFY(terminal.contains("gone") && terminal.contains("extra"));
    QVERIFY(!terminal.contains("skip.tmp"));
    QCOMPARE(terminal.contains("changed"), checkData);
    QCOMPARE(Timeless(Read(dir.filePath("report.txt"))), Timeless(terminal));
  }

  // A record that cannot be used is said, and nothing runs: a file that is no manifest, a
  // record of a folder in single-file mode, the second path that is the record itself.
  void unusableRecordsAreRefused_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("folderMode");
    QTest::addColumn<QString>("said");
    QTest::newRow("a photo") << "photo.jpg" << true << "%1 is not a Kelvara manifest";
    QTest::newRow("a folder's record in single-file mode")
        << "A.kvm" << false
        << "%1 records a folder: choose Folder to check the second folder against it.";
    QTest::newRow("the second path itself")
        << "B" << true << "The second path is the record %1 itself: nothing to check.";
  }
  void unusableRecordsAreRefused() {
    QFETCH(QString, record);
    QFETCH(bool, folderMode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    WriteFile(dir.filePath("A/one"), "1");
    WriteFile(dir.filePath("B/one"), "1");
    WriteFile(dir.filePath("photo.jpg"), QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10));
    WindowFixture f;
    f.UseFolders(dir);
    f.Open();
    QVERIFY(Record(f, dir.filePath("A"), dir.filePath("A.kvm")).written);
    ModalRunner::TakeShown();
    if (!folderMode) {
      f.window->OnModeFile();
      f.state.file2 = Bytes(dir.filePath("B/one"));
    }
    QString text;
    ModalRunner::SetNextAction(AnswerFile(dir.filePath(record)));
    ModalRunner::SetNextAction(AnswerMessage(&text));
    f.window->OnVerifyAgainstRecord();
    QVERIFY2(text.startsWith(said.arg(dir.filePath(record))), qPrintable(text));
    QVERIFY(!f.state.running.load());
    QCOMPARE(f.state.log.Size(), std::size_t{0});
    QVERIFY(f.state.platform == &kelvara::Platform::System());
  }
};

QTEST_MAIN(ManifestActionsTest)
#include "ManifestActionsTest.moc"
