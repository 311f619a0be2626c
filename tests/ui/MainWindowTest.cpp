// The main window driven as a user drives it, on the offscreen platform.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>
#include <tuple>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "ProgressBar.h"
#include "WindowFixture.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "run/VerifyRun.h"

using kelvara::Mode;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;
using kelvara::test::WriteSparseFile;
using kelvara::ui::ModalRunner;
using kelvara::ui::ProgressBar;
using kelvara::ui::StatusBox;

namespace {

const char* const kRunControls[] = {"IDC_MODE_FILE", "IDC_MODE_FOLDER", "IDC_CHECK_DATA",
                                    "IDC_METADATA",  "IDC_SELECT1",     "IDC_SELECT2",
                                    "IDC_VERIFY"};

// Whether the controls are as between runs (true) or as during a run (false).
bool ControlsIdle(const WindowFixture& f, bool idle) {
  for (const char* name : kRunControls)
    if (f.Control(name)->isEnabled() != idle) return false;
  return f.Control("IDC_STOP")->isEnabled() == !idle && f.Control("IDCANCEL")->isEnabled();
}

// Starts, with the Verify button, a data check of two 1 TiB sparse files in `dir`: longer
// than any test, so it is surely still running when the test acts on it.
void PrepareLongDataRun(WindowFixture& f, const QTemporaryDir& dir) {
  WriteSparseFile(dir.filePath("one"), off_t{1} << 40);
  WriteSparseFile(dir.filePath("two"), off_t{1} << 40);
  f.state.checkData = true;
  f.state.file1 = kelvara::test::Bytes(dir.filePath("one"));
  f.state.file2 = kelvara::test::Bytes(dir.filePath("two"));
}

void StartLongDataRun(WindowFixture& f, const QTemporaryDir& dir) {
  PrepareLongDataRun(f, dir);
  f.Open();
  QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
  QVERIFY(f.state.running.load());
  QTRY_VERIFY(f.state.bytesCompared.load() > 0);
}

// What the status box looked like each time its text changed: the text and its colour.
struct Showing {
  QString text;
  QColor color;
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ModalRunner::SetStrict(true); }
  void init() { ModalRunner::Reset(); }
  void cleanup() {
    QCOMPARE(ModalRunner::TakeUnexpected(), QStringList());
    ModalRunner::Reset();
  }

  void firstStartShowsAboutBeforeTheWindow() {
    WindowFixture f;
    bool windowVisibleDuringAbout = true;
    ModalRunner::SetNextAction([&](QDialog&) {
      windowVisibleDuringAbout = f.window->isVisible();
      return QDialog::Accepted;
    });
    f.window->OnInitDialog();
    QCOMPARE(ModalRunner::TakeShown(), QStringList{"About Kelvara"});
    QVERIFY(!windowVisibleDuringAbout);
    f.window->show();

    QVERIFY(f.Control<QRadioButton>("IDC_MODE_FILE")->isChecked());
    QVERIFY(!f.Control<QRadioButton>("IDC_MODE_FOLDER")->isChecked());
    QVERIFY(!f.Control<QCheckBox>("IDC_CHECK_DATA")->isChecked());
    QVERIFY(f.Control<QLineEdit>("IDC_PATH1")->text().isEmpty());
    QVERIFY(f.Control<QLineEdit>("IDC_PATH2")->text().isEmpty());
    QVERIFY(ControlsIdle(f, true));
    QCOMPARE(f.Control<ProgressBar>("IDC_PROGRESS")->Position(), 0);
    QVERIFY(f.LogText().isEmpty());
    QCOMPARE(f.LogColor(), f.Control<StatusBox>("IDC_LOG")->OutcomeColor());
    QVERIFY(f.LogColor() != StatusBox::colorDifferences && f.LogColor() != StatusBox::colorMatch);
  }

  void anyStoredPathSkipsTheAbout_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("first folder") << 0;
    QTest::newRow("second folder") << 1;
    QTest::newRow("first file") << 2;
    QTest::newRow("second file") << 3;
  }
  void anyStoredPathSkipsTheAbout() {
    QFETCH(int, which);
    WindowFixture f;
    std::string* paths[] = {&f.state.folder1, &f.state.folder2, &f.state.file1, &f.state.file2};
    *paths[which] = "/somewhere";
    ModalRunner::SetNextAnswer(QDialog::Accepted);  // would answer an About box
    f.window->OnInitDialog();
    QCOMPARE(ModalRunner::Pending(), 1);
    QVERIFY(ModalRunner::TakeShown().isEmpty());
  }

  void storedChoicesFillTheControls() {
    WindowFixture f;
    f.state.mode = Mode::Folder;
    f.state.checkData = true;
    f.state.folder1 = "/f1";
    f.state.folder2 = "/f2";
    f.state.file1 = "/a";
    QSignalSpy modeChosen(f.window.get(), &kelvara::ui::MainWindow::ModeChosen);
    QSignalSpy checkDataChosen(f.window.get(), &kelvara::ui::MainWindow::CheckDataChosen);
    f.Open();
    QVERIFY(f.Control<QRadioButton>("IDC_MODE_FOLDER")->isChecked());
    QVERIFY(!f.Control<QRadioButton>("IDC_MODE_FILE")->isChecked());
    QVERIFY(f.Control<QCheckBox>("IDC_CHECK_DATA")->isChecked());
    QCOMPARE(f.Control<QLineEdit>("IDC_PATH1")->text(), QStringLiteral("/f1"));
    QCOMPARE(f.Control<QLineEdit>("IDC_PATH2")->text(), QStringLiteral("/f2"));
    // Filling the controls is no choice of the user's: a stored value stays as it came.
    QCOMPARE(modeChosen.count(), 0);
    QCOMPARE(checkDataChosen.count(), 0);
  }

  void eachModeKeepsItsOwnPair() {
    WindowFixture f;
    f.state.folder1 = "/folder/one";
    f.state.folder2 = "/folder/two";
    f.state.file1 = "/file/one";
    f.state.file2 = "/file/two";
    f.Open();
    auto* path1 = f.Control<QLineEdit>("IDC_PATH1");
    auto* path2 = f.Control<QLineEdit>("IDC_PATH2");
    for (int round = 0; round < 2; ++round) {
      QTest::mouseClick(f.Control("IDC_MODE_FOLDER"), Qt::LeftButton);
      QVERIFY(f.state.mode == Mode::Folder);
      QCOMPARE(path1->text(), QStringLiteral("/folder/one"));
      QCOMPARE(path2->text(), QStringLiteral("/folder/two"));
      QTest::mouseClick(f.Control("IDC_MODE_FILE"), Qt::LeftButton);
      QVERIFY(f.state.mode == Mode::SingleFile);
      QCOMPARE(path1->text(), QStringLiteral("/file/one"));
      QCOMPARE(path2->text(), QStringLiteral("/file/two"));
    }
    QCOMPARE(f.state.folder1, std::string("/folder/one"));
    QCOMPARE(f.state.file2, std::string("/file/two"));
  }

  void clickingTheSelectedModeClearsTheLogAndItsColour_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("Single File") << "IDC_MODE_FILE";
    QTest::newRow("Folder") << "IDC_MODE_FOLDER";
  }
  void clickingTheSelectedModeClearsTheLogAndItsColour() {
    QFETCH(QString, button);
    WindowFixture f;
    f.state.mode = button == "IDC_MODE_FOLDER" ? Mode::Folder : Mode::SingleFile;
    f.state.file1 = "/x";
    f.Open();
    kelvara::StartVerify(f.state, f.port);  // refused: a path is missing; the box turns red
    QVERIFY(f.LogText().contains("Verify aborted."));
    QCOMPARE(f.LogColor(), StatusBox::colorDifferences);
    QTest::mouseClick(f.Control(qPrintable(button)), Qt::LeftButton);
    QVERIFY(f.LogText().isEmpty());
    QCOMPARE(f.LogColor(), f.Control<StatusBox>("IDC_LOG")->OutcomeColor());
    QVERIFY(f.LogColor() != StatusBox::colorDifferences);
  }

  void checkDataTogglesWithoutClearingTheLog() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    kelvara::StartVerify(f.state, f.port);
    const QString report = f.LogText();
    auto* box = f.Control<QCheckBox>("IDC_CHECK_DATA");
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(f.state.checkData);
    QVERIFY(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!f.state.checkData);
    QVERIFY(!box->isChecked());
    QCOMPARE(f.LogText(), report);
    QCOMPARE(f.LogColor(), StatusBox::colorDifferences);
  }

  // A folder run started with the Verify button: the controls around it, and the colour
  // of every text the box showed on the way.
  void folderRunColoursTheBoxAsItGoes_data() {
    QTest::addColumn<bool>("differ");
    QTest::addColumn<QString>("ending");
    QTest::newRow("differences") << true << "Verify completed!";
    QTest::newRow("match") << false << "have the same SIZE and MODIFIED TIME!.";
  }
  // A worker that cannot be started leaves no run behind: the controls come back at once,
  // no tick runs, the bar is empty and the box says why in red.
  void aWorkerThatCannotStartGivesTheControlsBackAtOnce() {
    struct NoThreads : kelvara::Platform {
      void StartThread(std::function<void()>) override {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
    } noThreads;
    QTemporaryDir dir;
    WriteFile(dir.filePath("A/file"), "same");
    WriteFile(dir.filePath("B/file"), "same");
    WindowFixture f;
    f.state.platform = &noThreads;
    f.UseFolders(dir);
    f.Open();
    f.Control<ProgressBar>("IDC_PROGRESS")->SetPosition(30);

    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);

    QVERIFY(!f.state.running.load());
    QVERIFY(ControlsIdle(f, true));
    QVERIFY(!f.window->ProgressTimerRunning());
    QCOMPARE(f.Control<ProgressBar>("IDC_PROGRESS")->Position(), 0);
    QVERIFY(f.LogText().contains("could not start"));
    QCOMPARE(f.LogColor(), StatusBox::colorDifferences);
    f.state.platform = &kelvara::Platform::System();
  }

  void folderRunColoursTheBoxAsItGoes() {
    QFETCH(bool, differ);
    QFETCH(QString, ending);
    QTemporaryDir dir;
    for (const char* side : {"A", "B"})
      for (int i = 0; i < 40; ++i)
        WriteFile(dir.filePath(QStringLiteral("%1/sub%2/file%3").arg(side).arg(i % 4).arg(i)),
                  "same");
    if (differ) WriteFile(dir.filePath("A/sub1/only-in-a"), "x");

    WindowFixture f;
    f.UseFolders(dir);
    f.Open();
    auto* box = f.Control<StatusBox>("IDC_LOG");
    QList<Showing> showings;
    connect(box, &QPlainTextEdit::textChanged, this, [&] {
      showings.append({box->toPlainText(), box->palette().color(QPalette::Base)});
    });

    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(ControlsIdle(f, false));
    QVERIFY(f.window->ProgressTimerRunning());
    QVERIFY(f.WaitForRunEnd());
    QVERIFY(ControlsIdle(f, true));
    QCOMPARE(f.Control<ProgressBar>("IDC_PROGRESS")->Position(), 0);
    QTRY_VERIFY(f.LogText().contains(ending));

    QVERIFY(!showings.isEmpty());
    for (const Showing& s : showings) {
      const bool found = s.text.contains("MISSING");
      const bool confirmed = s.text.contains("All files and folders");
      QCOMPARE(s.color == StatusBox::colorDifferences, found);
      QCOMPARE(s.color == StatusBox::colorMatch, confirmed);
    }
    QCOMPARE(f.LogColor(), differ ? StatusBox::colorDifferences : StatusBox::colorMatch);
  }

  // Check Data in the window reads the second folder's files from their drive, past the
  // page cache, where the file system allows it (the loop-device smoke tests change bytes
  // under a cached copy; here the window's run is seen to prove its reads). A copy whose
  // pages another holder keeps locked in memory is not proven: the status box says so in
  // its tooltip and accessible description, the report's text staying as it is, and the
  // next run that proves everything says nothing.
  void checkDataProvesTheCopyIsReadFromItsDrive() {
    QTemporaryDir dir;
    for (const char* side : {"A", "B"})
      for (int i = 0; i < 3; ++i)
        WriteFile(dir.filePath(QStringLiteral("%1/file%2").arg(side).arg(i)), "same");
    const QByteArray probe = QFile::encodeName(dir.filePath("A/file0"));
    const int fd = ::open(probe.constData(), O_RDONLY | O_DIRECT);
    if (fd < 0) QSKIP("the temporary folder's file system refuses direct reads");
    ::close(fd);

    WindowFixture f;
    f.UseFolders(dir);
    f.state.checkData = true;
    f.Open();
    auto* box = f.Control<StatusBox>("IDC_LOG");
    const auto run = [&] {
      QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
      QVERIFY(f.WaitForRunEnd());
      QTRY_VERIFY(f.LogText().contains("have the same SIZE and DATA!"));
    };

    // One copy's page held: mapped and locked by this process, as another program would.
    const QByteArray held = QFile::encodeName(dir.filePath("B/file1"));
    const int heldFd = ::open(held.constData(), O_RDONLY);
    QVERIFY(heldFd >= 0);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, heldFd, 0);
    QVERIFY(page != MAP_FAILED);
    const bool locked = ::mlock(page, 4096) == 0;
    if (locked) {
      run();
      QCOMPARE(f.state.deviceReads.proven.load(), std::uint64_t{2});
      // The outcome first, then the note, which the tooltip shows alone.
      QVERIFY(box->toolTip().startsWith("1 file of the second path on ") &&
              box->toolTip().contains("not proven read from the drive"));
      QCOMPARE(box->accessibleDescription(), "Both sides match\n" + box->toolTip());
      QVERIFY(!f.LogText().contains("proven"));
      ::munlock(page, 4096);
    }
    ::munmap(page, 4096);
    ::close(heldFd);
    run();
    QCOMPARE(f.state.deviceReads.proven.load(), std::uint64_t{3});
    QCOMPARE(f.state.deviceReads.Figures().UnprovenTotal(), std::uint64_t{0});
    QCOMPARE(box->accessibleDescription(), QString("Both sides match"));
    QCOMPARE(box->toolTip(), QString());
    if (!locked) QSKIP("this process may not lock a page in memory");
  }

  // Stop on a data check that would take hours: the run ends at once, found nothing, and
  // the box keeps its colours.
  void stopEndsALongRun() {
    QTemporaryDir dir;
    WindowFixture f;
    StartLongDataRun(f, dir);
    QTest::mouseClick(f.Control("IDC_STOP"), Qt::LeftButton);
    QVERIFY(f.WaitForRunEnd());
    QVERIFY(ControlsIdle(f, true));
    QVERIFY(f.LogText().endsWith("Verify terminated by user!"));
    QVERIFY(!f.LogText().contains("completed"));
    QVERIFY(f.LogColor() != StatusBox::colorDifferences && f.LogColor() != StatusBox::colorMatch);
  }

  void progressTick_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<double>("compared");
    QTest::addColumn<double>("total");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("data");  // the run's stage: data, else the walk
    QTest::newRow("structure pass steps") << 5 << 0.0 << 1.0 << 6 << false;
    QTest::newRow("steps past the end start over") << 100 << 0.0 << 1.0 << 0 << false;
    QTest::newRow("data before the first block") << 5 << 0.0 << 4.0 << 0 << true;
    QTest::newRow("three quarters") << 0 << 3.0 << 4.0 << 75 << true;
    QTest::newRow("0.999 is never 100") << 0 << 999.0 << 1000.0 << 99 << true;
    QTest::newRow("all compared") << 0 << 8.0 << 8.0 << 100 << true;
    QTest::newRow("a first file that grew") << 0 << 9.0 << 8.0 << 100 << true;
    QTest::newRow("no total") << 0 << 5.0 << 0.0 << 100 << true;
  }
  void progressTick() {
    QFETCH(int, start);
    QFETCH(double, compared);
    QFETCH(double, total);
    QFETCH(int, expected);
    QFETCH(bool, data);
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    auto* bar = f.Control<ProgressBar>("IDC_PROGRESS");
    f.state.running.store(true);
    f.port.NoteStage({data ? kelvara::RunStage::Data : kelvara::RunStage::Walk});
    bar->SetPosition(start);
    f.state.bytesCompared.store(compared);
    f.state.bytesTotal.store(total);
    f.window->OnTimer();
    QCOMPARE(bar->Position(), expected);
    f.state.running.store(false);
  }

  // A run refused before it starts compared nothing: the box is red as for differences,
  // but screen readers hear that Verify was aborted, never "Differences found".
  void aRefusedRunIsNotAnnouncedAsDifferences_data() {
    QTest::addColumn<bool>("folders");
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("empty file paths") << false << QByteArray();
    QTest::newRow("a file that does not exist") << false << QByteArray("/no/such/file");
    QTest::newRow("a folder that does not exist") << true << QByteArray("/no/such/folder");
  }
  void aRefusedRunIsNotAnnouncedAsDifferences() {
    QFETCH(bool, folders);
    QFETCH(QByteArray, first);
    WindowFixture f;
    f.state.mode = folders ? Mode::Folder : Mode::SingleFile;
    (folders ? f.state.folder1 : f.state.file1) = first.toStdString();
    (folders ? f.state.folder2 : f.state.file2) = "/";
    f.Open();
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.LogText().endsWith("Verify aborted."));
    QCOMPARE(f.LogColor(), StatusBox::colorDifferences);
    QCOMPARE(f.Control("IDC_LOG")->accessibleDescription(), QStringLiteral("Verify aborted"));
    QWidget* notice = f.Control("OutcomeNotice");
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->accessibleName(), QStringLiteral("Verify aborted"));
  }

  // While names, sizes and times are compared the bar steps, but screen readers hear that it
  // is busy and read no value: none of its steps is a share of the run. The data check's
  // share is a value again.
  void theWalkIsBusyWithoutAValue() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    auto* bar = f.Control<ProgressBar>("IDC_PROGRESS");
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(bar);
    QCOMPARE(access->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = access->valueInterface();
    QVERIFY(value);
    QTest::qWait(ProgressBar::kReportInterval);
    QSignalSpy reported(bar, &QProgressBar::valueChanged);
    f.state.running.store(true);
    f.port.NoteStage({kelvara::RunStage::Walk});
    for (int tick = 0; tick < 20; ++tick) {
      f.window->OnTimer();
      QTest::qWait(20);
    }
    QVERIFY(bar->Position() >= 20);  // the window's own tick steps it too
    QVERIFY(access->state().busy);
    QCOMPARE(value->currentValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 0);
    QCOMPARE(access->text(QAccessible::Value), QString());
    QCOMPARE(reported.count(), 0);

    f.port.NoteStage({kelvara::RunStage::Data});
    f.state.bytesCompared.store(3.0);
    f.state.bytesTotal.store(4.0);
    f.window->OnTimer();
    QVERIFY(!access->state().busy);
    QTRY_COMPARE(value->currentValue().toInt(), 75);
    QCOMPARE(value->maximumValue().toInt(), 100);
    f.state.running.store(false);
    f.window->OnTimer();
    QVERIFY(!access->state().busy);
  }

  // The bar is drawn at every tick's position, but the value that screen readers read (and
  // hear of) changes at most once per report interval: a burst of ticks reports its first
  // position at once and its last one when the interval is over, none between.
  void progressReportsAFewTimesASecond() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    auto* bar = f.Control<ProgressBar>("IDC_PROGRESS");
    QTRY_COMPARE(bar->value(), 0);
    QTest::qWait(ProgressBar::kReportInterval);  // the opening's report is old enough
    QSignalSpy reported(bar, &QProgressBar::valueChanged);
    for (int position = 1; position <= 30; ++position) {
      bar->SetPosition(position);
      QCOMPARE(bar->Position(), position);
    }
    QCOMPARE(reported.count(), 1);
    QCOMPARE(bar->value(), 1);
    QTRY_COMPARE(bar->value(), 30);
    QCOMPARE(reported.count(), 2);
    bar->SetPosition(30);  // no change, nothing to report
    QTest::qWait(ProgressBar::kReportInterval + 50);
    QCOMPARE(reported.count(), 2);
  }

  // The first tick that sees the run over stops the timer, empties the bar and gives the
  // controls back; the log and its colour stay.
  void tickAfterTheEnd() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    kelvara::StartVerify(f.state, f.port);
    const QString report = f.LogText();
    f.port.NoteStage({kelvara::RunStage::Walk});
    QVERIFY(f.window->ProgressTimerRunning());
    auto* bar = f.Control<ProgressBar>("IDC_PROGRESS");
    bar->SetPosition(40);
    f.window->OnTimer();
    QVERIFY(!f.window->ProgressTimerRunning());
    QCOMPARE(bar->Position(), 0);
    QVERIFY(ControlsIdle(f, true));
    QCOMPARE(f.LogText(), report);
    QCOMPARE(f.LogColor(), StatusBox::colorDifferences);
  }

  // Both paths lead to one file or folder, however spelt: the question comes, and only yes
  // runs.
  void samePathsAsk_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("second");  // the second path, in the temporary folder
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("runs");
    for (const auto& [name, folder, second] : {std::tuple{"the same file", false, "same"},
                                               {"a link to the file", false, "link"},
                                               {"a hard link to the file", false, "hard"},
                                               {"the folder with a slash", true, "tree/"},
                                               {"sub/.. of the folder", true, "tree/sub/.."},
                                               {"a link to the folder", true, "tree-link"}}) {
      QTest::newRow((std::string(name) + ", yes").c_str())
          << folder << QString(second) << int(QMessageBox::Yes) << true;
      QTest::newRow((std::string(name) + ", no").c_str())
          << folder << QString(second) << int(QMessageBox::No) << false;
    }
  }
  void samePathsAsk() {
    QFETCH(bool, folder);
    QFETCH(QString, second);
    QFETCH(int, answer);
    QFETCH(bool, runs);
    QTemporaryDir dir;
    WriteFile(dir.filePath("same"), "data");
    WriteFile(dir.filePath("tree/sub/f"), "data");
    QVERIFY(QFile::link(dir.filePath("same"), dir.filePath("link")));
    QVERIFY(QFile::link(dir.filePath("tree"), dir.filePath("tree-link")));
    QCOMPARE(::link(QFile::encodeName(dir.filePath("same")).constData(),
                    QFile::encodeName(dir.filePath("hard")).constData()),
             0);
    WindowFixture f;
    const std::string first = kelvara::test::Bytes(dir.filePath(folder ? "tree" : "same"));
    const std::string other = kelvara::test::Bytes(dir.filePath(second));
    f.state.mode = folder ? Mode::Folder : Mode::SingleFile;
    (folder ? f.state.folder1 : f.state.file1) = first;
    (folder ? f.state.folder2 : f.state.file2) = other;
    f.Open();
    ModalRunner::SetNextAnswer(answer);
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    // Titled with the program's name, not the executable's.
    QCOMPARE(ModalRunner::TakeShown(), QStringList{"Kelvara"});
    if (folder && runs) QVERIFY(f.WaitForRunEnd());
    QCOMPARE(f.LogText().contains(folder ? "the same SIZE and MODIFIED TIME!"
                                         : "the same SIZE and MODIFIED TIMES"),
             runs);
    if (!runs) QVERIFY(f.LogText().isEmpty());
  }

  // Thousands of findings as fast as the worker can write them: the box ends with the
  // capped log and its overflow line.
  void aFloodOfFindingsEndsCapped() {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("B"));
    for (int i = 0; i < 600; ++i)
      WriteFile(dir.filePath(QStringLiteral("A/a-rather-long-name-to-fill-the-log-%1").arg(i)), "");
    WindowFixture f;
    f.UseFolders(dir);
    f.Open();
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.WaitForRunEnd());
    QTRY_VERIFY(f.LogText().endsWith("VERIFY TERMINATED - EXCESS ERRORS!"));
    QString expected = QString::fromStdString(f.state.log.Text());
    expected.replace("\r\n", "\n");
    expected.chop(1);  // the last line's end opens no empty line
    QCOMPARE(f.LogText(), expected);
    QVERIFY(f.state.log.Text().size() <= kelvara::ResultLog::kWindowLimit + 64);
  }

  // The ways out: the cancel path raises the stop flag, the OK path leaves it alone.
  void closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("abort");
    QTest::newRow("Exit button") << "exit" << int(QDialog::Rejected) << true;
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected) << true;
    QTest::newRow("close box") << "close" << int(QDialog::Rejected) << true;
    QTest::newRow("context menu Close") << "context" << int(QDialog::Rejected) << true;
    QTest::newRow("File > Exit") << "menu" << int(QDialog::Accepted) << false;
    QTest::newRow("Enter off the buttons") << "enter" << int(QDialog::Accepted) << false;
  }
  void closing() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(bool, abort);
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    if (how == "exit") {
      QTest::mouseClick(f.Control("IDCANCEL"), Qt::LeftButton);
    } else if (how == "escape") {
      QTest::keyClick(f.window.get(), Qt::Key_Escape);
    } else if (how == "close") {
      f.window->close();
    } else if (how == "context") {
      std::unique_ptr<QMenu> menu(f.window->BuildContextMenu());
      menu->actions().first()->trigger();
    } else if (how == "menu") {
      f.window->findChild<QAction*>("IDOK")->trigger();
    } else {
      f.Control("IDC_CHECK_DATA")->setFocus();
      QTest::keyClick(f.Control("IDC_CHECK_DATA"), Qt::Key_Return);
    }
    QVERIFY(!f.window->isVisible());
    QCOMPARE(f.window->result(), result);
    QCOMPARE(f.state.abortRequested.load(), abort);
  }

  // Enter on a push button presses that button; it does not close the window.
  void enterOnAButtonPressesIt() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.Control("IDC_VERIFY")->setFocus();
    QTest::keyClick(f.Control("IDC_VERIFY"), Qt::Key_Return);
    QVERIFY(f.window->isVisible());
    QVERIFY(f.LogText().contains("The second file is not specified!"));
  }

  // Tab visits every control in reading order; Space presses the focused button.
  void keyboardReachesEveryControl() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QStringList visited;
    for (int i = 0; i < 11; ++i) {
      visited << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, (QStringList{"IDC_MODE_FILE", "IDC_CHECK_DATA", "IDC_METADATA", "IDC_SELECT1",
                                   "IDC_PATH1", "IDC_SELECT2", "IDC_PATH2", "IDC_LOG", "IDC_VERIFY",
                                   "IDCANCEL", "IDC_MODE_FILE"}));
    // Stop is skipped while disabled. Space on Verify runs it.
    f.Control("IDC_VERIFY")->setFocus();
    QTest::keyClick(f.Control("IDC_VERIFY"), Qt::Key_Space);
    QVERIFY(f.LogText().contains("Verify aborted."));
  }

  // Space on Verify moves the focus to Stop for the run; Space on Stop ends the run and
  // the focus goes back to Verify, so the next Space runs again instead of reaching Exit.
  void focusFollowsTheRun() {
    QTemporaryDir dir;
    WindowFixture f;
    PrepareLongDataRun(f, dir);
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.Control("IDC_VERIFY")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(f.state.running.load());
    QCOMPARE(QApplication::focusWidget(), f.Control("IDC_STOP"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(f.WaitForRunEnd());
    QVERIFY(f.window->isVisible());
    QCOMPARE(QApplication::focusWidget(), f.Control("IDC_VERIFY"));
    QVERIFY2(f.LogText().contains("Verify terminated by user!"), qPrintable(f.LogText()));

    // A run that ends by itself gives the focus back too.
    f.state.checkData = false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(f.WaitForRunEnd());
    QCOMPARE(QApplication::focusWidget(), f.Control("IDC_VERIFY"));

    // Focus that the run did not take stays where it is.
    f.Control("IDC_PATH1")->setFocus();
    f.window->EnableControls(false);
    f.window->EnableControls(true);
    QCOMPARE(QApplication::focusWidget(), f.Control("IDC_PATH1"));
  }

  // No button is drawn or announced as the default: Enter, away from the buttons, ends the
  // window rather than pressing one.
  void noButtonIsTheDefault() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    for (QWidget* focus : {f.Control("IDC_MODE_FILE"), f.Control("IDC_SELECT1"),
                           f.Control("IDC_PATH1"), f.Control("IDC_LOG")}) {
      focus->setFocus();
      for (QPushButton* button : f.window->findChildren<QPushButton*>()) {
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
        QVERIFY(!access->state().defaultButton);
      }
    }
  }

  // Screen readers find every box by its name, the mode buttons in a group named apart from
  // the Verify button.
  void accessibleNames_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("first path") << "IDC_PATH1"
                                << "First path";
    QTest::newRow("second path") << "IDC_PATH2"
                                 << "Second path";
    QTest::newRow("status") << "IDC_LOG"
                            << "Status";
    QTest::newRow("progress") << "IDC_PROGRESS"
                              << "Progress";
    QTest::newRow("single file") << "IDC_MODE_FILE"
                                 << "Single File";
    QTest::newRow("folder") << "IDC_MODE_FOLDER"
                            << "Folder";
  }
  void accessibleNames() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    QAccessibleInterface* access =
        QAccessible::queryAccessibleInterface(f.Control(qPrintable(control)));
    QVERIFY(access);
    QCOMPARE(access->text(QAccessible::Name), name);
    if (control.startsWith("IDC_MODE")) {
      QCOMPARE(access->parent()->role(), QAccessible::Grouping);
      QCOMPARE(access->parent()->text(QAccessible::Name), QStringLiteral("What to verify"));
    }
  }

  // A screen reader's toggle action on a mode button switches the mode as a click does;
  // on Check Data it ticks it as a click does.
  void toggleActionDoesWhatAClickDoes() {
    WindowFixture f;
    f.state.mode = Mode::SingleFile;
    f.state.file1 = "/files/one";
    f.state.folder1 = "/folders/one";
    f.Open();
    kelvara::AppendLog(f.state, f.port, "Verify started.\r\n");
    auto toggle = [&](const char* name) {
      QAccessibleInterface* access = QAccessible::queryAccessibleInterface(f.Control(name));
      QVERIFY(access && access->actionInterface());
      QVERIFY(access->actionInterface()->actionNames().contains(
          QAccessibleActionInterface::toggleAction()));
      access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    toggle("IDC_MODE_FOLDER");
    QVERIFY(f.state.mode == Mode::Folder);
    QVERIFY(f.Control<QRadioButton>("IDC_MODE_FOLDER")->isChecked());
    QVERIFY(!f.Control<QRadioButton>("IDC_MODE_FILE")->isChecked());
    QCOMPARE(f.Control<QLineEdit>("IDC_PATH1")->text(), QStringLiteral("/folders/one"));
    QCOMPARE(f.LogText(), QString());
    toggle("IDC_MODE_FILE");
    QVERIFY(f.state.mode == Mode::SingleFile);
    QCOMPARE(f.Control<QLineEdit>("IDC_PATH1")->text(), QStringLiteral("/files/one"));

    toggle("IDC_CHECK_DATA");
    QVERIFY(f.state.checkData);
    toggle("IDC_CHECK_DATA");
    QVERIFY(!f.state.checkData);

    // One choice for both: metadata compared, links kept as links.
    toggle("IDC_METADATA");
    QVERIFY(f.state.compareMetadata && f.state.noDereference);
    toggle("IDC_METADATA");
    QVERIFY(!f.state.compareMetadata && !f.state.noDereference);
  }

  // A long path shows its end in the box; the tooltip holds all of it.
  void pathTooltipIsTheWholePath() {
    WindowFixture f;
    const std::string deep =
        "/a/very/long/path/that/starts/somewhere/and/goes/on/and/on/and/"
        "on/for/longer/than/the/box/is/wide/file";
    f.state.file1 = deep;
    f.Open();
    QCOMPARE(f.Control("IDC_PATH1")->toolTip(), QString::fromStdString(deep));
    QCOMPARE(f.Control("IDC_PATH2")->toolTip(), QString());
  }

  void menusAndContextMenu() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    // The access keys of the titles are not drawn: they read as they always have.
    QStringList titles;
    for (QAction* menu : f.Control<QMenuBar>("IDR_MAINMENU")->actions()) {
      QVERIFY(
          !f.Control<QMenuBar>("IDR_MAINMENU")->style()->styleHint(QStyle::SH_UnderlineShortcut));
      titles << QString(menu->text()).remove('&');
      for (QAction* item : menu->menu()->actions()) titles << "  " + item->text();
    }
    // The described items, Save Report with its choice before Exit, and the Tools menu
    // between File and Help.
    QCOMPARE(titles, (QStringList{"File", "  Save Report...", "  Go On Past the Status Box's Limit",
                                  "  ", "  Exit", "Tools", "  &Options...", "  ",
                                  "  &Record a Folder...", "  &Verify Against a Record...", "Help",
                                  "  Help on Kelvara", "  About Kelvara..."}));

    std::unique_ptr<QMenu> menu(f.window->BuildContextMenu());
    const QList<QAction*> items = menu->actions();
    QVERIFY(items.size() >= 2);
    QVERIFY(items[items.size() - 2]->isSeparator());
    QCOMPARE(items.last()->text(), QStringLiteral("&About Kelvara..."));
    // Each item returns before its box opens (a screen reader's request is answered at
    // once); the box opens as soon as the event loop is back.
    ModalRunner::SetNextAnswer(QDialog::Accepted);
    ModalRunner::SetNextAnswer(QDialog::Accepted);
    items.last()->trigger();
    f.window->findChild<QAction*>("ID_ABOUT")->trigger();
    QCOMPARE(ModalRunner::TakeShown(), QStringList());
    QTRY_COMPARE(ModalRunner::Pending(), 0);
    QCOMPARE(ModalRunner::TakeShown(), (QStringList{"About Kelvara", "About Kelvara"}));
    ModalRunner::SetNextAnswer(QDialog::Accepted);
    f.window->findChild<QAction*>("ID_HELP_TOPICS")->trigger();
    QCOMPARE(ModalRunner::TakeShown(), QStringList());
    QTRY_COMPARE(ModalRunner::Pending(), 0);
    QCOMPARE(ModalRunner::TakeShown(), QStringList{"Help on Kelvara"});
  }

  // Shift+F10, as the Menu key, opens the window's own menu from a button or a mark.
  void shiftF10OpensTheWindowsMenu_data() {
    QTest::addColumn<QString>("control");
    for (const char* control : {"IDC_VERIFY", "IDCANCEL", "IDC_MODE_FILE", "IDC_CHECK_DATA"})
      QTest::newRow(control) << QString(control);
  }
  void shiftF10OpensTheWindowsMenu() {
    QFETCH(QString, control);
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.Control(qPrintable(control))->setFocus();
    QStringList items;
    // The menu runs its own loop: read and closed from inside it.
    QTimer::singleShot(0, this, [&items] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* item : menu->actions()) items << item->text();
        menu->close();
      }
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(items, (QStringList{"Close", "", "&About Kelvara..."}));
  }

  // The menus and Help by keyboard alone: F10 and Alt open or enter the menu bar, Alt+F and
  // Alt+H open their menus, F1 opens Help (once the key has returned), from any control.
  void menusByKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");  // the menu that opens, or the one made active
    QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << "File";
    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << "File";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << "Help";
    QTest::newRow("Alt alone") << int(Qt::Key_Alt) << int(Qt::NoModifier) << "File";
  }
  void menusByKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    auto* bar = f.Control<QMenuBar>("IDR_MAINMENU");
    f.Control("IDC_LOG")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(bar->activeAction() != nullptr);
    QCOMPARE(bar->activeAction()->text().remove('&'), menu);
    if (key != Qt::Key_Alt) QTRY_VERIFY(bar->activeAction()->menu()->isVisible());
    // The title reached is drawn highlighted, its menu open or not.
    const QImage image = bar->grab(bar->actionGeometry(bar->activeAction())).toImage();
    const QRgb highlight = bar->palette().color(QPalette::Highlight).rgb();
    QVERIFY(image.pixel(2, image.height() / 2) == highlight ||
            image.pixel(image.width() / 2, 2) == highlight);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }

  void helpByF1() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    for (const char* control : {"IDC_MODE_FILE", "IDC_LOG", "IDC_PATH1"}) {
      f.Control(control)->setFocus();
      ModalRunner::SetNextAnswer(QDialog::Accepted);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
      QCOMPARE(ModalRunner::TakeShown(), QStringList());
      QTRY_COMPARE(ModalRunner::Pending(), 0);
      QCOMPARE(ModalRunner::TakeShown(), QStringList{"Help on Kelvara"});
    }
  }

  // Screen readers go through the controls in the order of their accessible children: that
  // order is the one they are seen in, top to bottom, left to right on a row.
  void accessibleOrderIsTheVisualOrder() {
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(f.window.get());
    QStringList names;
    QList<QRect> rects;
    auto collect = [&](QAccessibleInterface* parent) {
      for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (child->state().invisible || child->rect().height() < 3) continue;
        names << child->text(QAccessible::Name);
        rects << child->rect();
      }
    };
    collect(window);
    QCOMPARE(names, (QStringList{"", "What to verify", "Check Data",
                                 "Compare permissions, owners and links", "Select 1", "First path",
                                 "Select 2", "Second path", "Status", "Progress", "Verify", "Stop",
                                 "Exit"}));
    for (int i = 1; i < rects.size(); ++i) {
      const QRect a = rects[i - 1], b = rects[i];
      const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
      QVERIFY2(sameRow ? b.left() >= a.right() : b.top() >= a.top(),
               qPrintable(names[i - 1] + " before " + names[i]));
    }
    names.clear();
    collect(QAccessible::queryAccessibleInterface(f.Control("ModeGroup")));
    QCOMPARE(names, (QStringList{"Single File", "Folder"}));
  }

  // Closing during a run ends the window at once; the worker goes on without it and never
  // reaches the destroyed window.
  void closingDuringARunLeavesTheWorkerSafe() {
    QTemporaryDir dir;
    WindowFixture f;
    StartLongDataRun(f, dir);
    QTest::keyClick(f.window.get(), Qt::Key_Escape);
    QVERIFY(!f.window->isVisible());
    QVERIFY(f.state.abortRequested.load());
    f.window.reset();  // the worker may still be running
    // Appends after the window is gone go nowhere.
    kelvara::AppendLog(f.state, f.port, "after the window\r\n");
    QVERIFY(f.WaitForRunEnd());
    QCoreApplication::processEvents();
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
