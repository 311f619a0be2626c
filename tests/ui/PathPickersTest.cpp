// Select 1 and Select 2 of the main window, their pickers answered ahead through
// ModalRunner: which path a pick changes, what the edit shows, what Cancel leaves, that the
// next Verify runs on the picked paths, and how the open-file dialog is set up.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "DialogAnswers.h"
#include "FolderBrowser.h"
#include "FolderTreeModel.h"
#include "MainWindow.h"
#include "MainWindowPort.h"
#include "ModalRunner.h"
#include "PathPickers.h"
#include "PathText.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"

using kelvara::Outcome;
using kelvara::OutcomeDifferences;
using kelvara::OutcomeMatch;
using kelvara::OutcomeNone;
using kelvara::VerifyState;
using kelvara::test::AnswerBrowser;
using kelvara::test::AnswerFileDialog;
using kelvara::ui::FolderBrowser;
using kelvara::ui::FolderTreeModel;
using kelvara::ui::MainWindow;
using kelvara::ui::MainWindowPort;
using kelvara::ui::ModalRunner;

namespace {

namespace fs = std::filesystem;

// Writes `content` byte for byte, replacing any file at `path`; the stream is a temporary, so it
// is closed and flushed at the end of the next line, before the times are set on the file.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  // The same modified time on every file, so that only what a test means to differ does.
  const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  // The first entry is the access time and the second the modification time; with AT_FDCWD and an
  // absolute path, as every caller passes, the working directory plays no part.
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

// QtTest calls init before and cleanup after every test function and every data row, so each row
// gets a new state and window on freshly written old paths.
class PathPickersTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void pickChangesOnlyItsOwnPath_data();
  void pickChangesOnlyItsOwnPath();
  void cancelKeepsPathsAndClearsLog_data();
  void cancelKeepsPathsAndClearsLog();
  void verifyRunsOnPickedPaths_data();
  void verifyRunsOnPickedPaths();
  void fileDialogShowsEveryFileUnderStarDotStar();
  void fileDialogRefusesMissingFile();
  void fileDialogOpensAtTheStoredFile();
  void folderNameNotUtf8PickedAsItsBytes();
  void fileDialogNameColumnStaysReadable();
  void fileDialogPicksADriveForAnImage();

 private:
  // Side 1 gives IDC_PATH1 and any other value IDC_PATH2, so `3 - side` always names the other
  // edit.
  QLineEdit* Edit(int side) const;
  // A missing button fails the test through QVERIFY, which returns only from this helper; the
  // calling test goes on but is already marked failed.
  void Click(const char* name);
  // Joins a name under the temporary folder, for example "old1/stray" becomes root_ +
  // "/old1/stray"; it does not treat "/" as the root, which is why the pick test maps "/" itself.
  std::string Under(const QByteArray& name) const { return root_ + '/' + name.toStdString(); }
  // Turns a byte path into the QString the edits and pickers take, by the local 8-bit encoding of
  // QFile::decodeName.
  QString Shown(const std::string& path) const {
    return QFile::decodeName(QByteArray::fromStdString(path));
  }

  std::unique_ptr<QTemporaryDir> temp_;
  std::string root_;
  // The port and the window hold this state by reference, so it must outlive both; cleanup
  // destroys window, port and state in that order.
  std::unique_ptr<VerifyState> state_;
  std::unique_ptr<MainWindowPort> port_;
  std::unique_ptr<MainWindow> window_;
};

void PathPickersTest::init() {
  ModalRunner::Reset();
  temp_ = std::make_unique<QTemporaryDir>();
  QVERIFY(temp_->isValid());
  // The canonical path has symlinks and dot parts resolved, so every path built by Under is in one
  // form and can be compared byte for byte with what the state stores.
  root_ = QFile::encodeName(QDir(temp_->path()).canonicalPath()).toStdString();
  // What was picked before: old1 and old2 differ, so a run on them could not pass for a
  // run on the new picks.
  fs::create_directories(Under("old1"));
  fs::create_directories(Under("old2"));
  // The stray file is what makes old1 and old2 differ.
  WriteFile(Under("old1/stray"), "x");
  WriteFile(Under("old1.txt"), "old one");
  WriteFile(Under("old2.txt"), "old two");
  // The state is filled before the window is built, so the window starts on these four stored
  // paths.
  state_ = std::make_unique<VerifyState>();
  state_->folder1 = Under("old1");
  state_->folder2 = Under("old2");
  state_->file1 = Under("old1.txt");
  state_->file2 = Under("old2.txt");
  port_ = std::make_unique<MainWindowPort>(*state_);
  window_ = std::make_unique<MainWindow>(*state_, *port_);
  // The window is built and initialised before any test touches its widgets.
  window_->OnInitDialog();
}

void PathPickersTest::cleanup() {
  // A run's worker uses the state until it clears `running`.
  QTRY_VERIFY_WITH_TIMEOUT(!state_->running.load(), 30000);
  // Only once the worker is done are the window, port, state and temporary folder destroyed, in
  // reverse of how init built them.
  window_.reset();
  port_.reset();
  state_.reset();
  temp_.reset();
  // ModalRunner must report nothing pending when the test ends; Reset in init starts every test
  // from the same point.
  QCOMPARE(ModalRunner::Pending(), 0);
}

QLineEdit* PathPickersTest::Edit(int side) const {
  return window_->findChild<QLineEdit*>(side == 1 ? QStringLiteral("IDC_PATH1")
                                                  : QStringLiteral("IDC_PATH2"));
}

void PathPickersTest::Click(const char* name) {
  auto* button = window_->findChild<QPushButton*>(QLatin1String(name));
  QVERIFY(button);
  button->click();
}

void PathPickersTest::pickChangesOnlyItsOwnPath_data() {
  // Mode is nonzero for the folder browser and 0 for the open-file dialog; side is 1 or 2, the
  // Select button used.
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("side");
  QTest::addColumn<QByteArray>("pick");    // under the temporary folder; "/" is the root
  QTest::addColumn<QByteArray>("stored");  // "/": the root itself
  QTest::addColumn<QString>("title");
  QTest::newRow("folder one") << 1 << 1 << QByteArray("new") << QByteArray("new")
                              << "Select Folder One";
  QTest::newRow("folder two") << 1 << 2 << QByteArray("new") << QByteArray("new")
                              << "Select Folder Two";
  QTest::newRow("root as folder one")
      << 1 << 1 << QByteArray("/") << QByteArray("/") << "Select Folder One";
  QTest::newRow("root as folder two")
      << 1 << 2 << QByteArray("/") << QByteArray("/") << "Select Folder Two";
  // A name starting with a dot must be offered and stored like any other folder.
  QTest::newRow("hidden folder") << 1 << 2 << QByteArray(".new") << QByteArray(".new")
                                 << "Select Folder Two";
  QTest::newRow("file one") << 0 << 1 << QByteArray("new.txt") << QByteArray("new.txt")
                            << "Select File One";
  // A file name with no extension must be pickable too.
  QTest::newRow("file two without a dot")
      << 0 << 2 << QByteArray("README") << QByteArray("README") << "Select File Two";
}

void PathPickersTest::pickChangesOnlyItsOwnPath() {
  QFETCH(int, mode);
  QFETCH(int, side);
  QFETCH(QByteArray, pick);
  QFETCH(QByteArray, stored);
  QFETCH(QString, title);
  // Maps "/" to the file system root and any other name under the temporary folder, for example
  // "new" to root_ + "/new".
  const auto at = [&](const QByteArray& name) { return name == "/" ? "/" : Under(name); };
  // The picked path is made before the picker answers, and the window is switched to the mode
  // whose pair the pick should change.
  if (mode != 0) {
    fs::create_directories(at(pick));
    window_->OnModeFolder();
  } else {
    WriteFile(at(pick), "new");
    window_->OnModeFile();
  }
  // Index order 0 folder1, 1 folder2, 2 file1, 3 file2, the order the target formula below relies
  // on.
  std::string VerifyState::*const fields[] = {&VerifyState::folder1, &VerifyState::folder2,
                                              &VerifyState::file1, &VerifyState::file2};
  std::string before[4];
  for (int i = 0; i < 4; ++i) before[i] = (*state_).*fields[i];
  const QString otherEdit = Edit(3 - side)->text();

  // The browser answer fills `opened` with the folder the browser opened at; the file dialog
  // answer takes no such out value.
  QString opened;
  const QString picked = Shown(at(pick));
  // The answer is queued before the click because the picker runs modally inside the click and
  // takes it then.
  ModalRunner::SetNextAction(mode != 0 ? AnswerBrowser(picked, "IDOK", &opened)
                                       : AnswerFileDialog(picked, true));
  Click(side == 1 ? "IDC_SELECT1" : "IDC_SELECT2");
  // Exactly one dialog came up during the click, and it bore this side's title.
  QCOMPARE(ModalRunner::TakeShown(), QStringList{title});

  // Folder mode counts from 0 and file mode from 2, plus side - 1; for example file mode, side 2
  // gives 2 + 2 - 1 = 3, file2.
  const int target = (mode != 0 ? 0 : 2) + side - 1;
  // Only the target field takes the picked path; the other three equal their snapshot.
  for (int i = 0; i < 4; ++i) QCOMPARE((*state_).*fields[i], i == target ? at(stored) : before[i]);
  // The edit shows the path as the picker gave it; the other side's edit is untouched.
  QCOMPARE(Edit(side)->text(), picked);
  QCOMPARE(Edit(3 - side)->text(), otherEdit);
  // The browser opened on the stored folder of this side.
  if (mode != 0) QCOMPARE(opened, Shown(side == 1 ? before[0] : before[1]));

  // Each mode keeps its own pair: switching there and back shows the stored paths.
  if (mode != 0) {
    // The mode is switched back afterwards, so the final check reads the edit of the mode the pick
    // was made in.
    window_->OnModeFile();
    QCOMPARE(Edit(1)->text(), Shown(before[2]));
    QCOMPARE(Edit(2)->text(), Shown(before[3]));
    window_->OnModeFolder();
  } else {
    window_->OnModeFolder();
    QCOMPARE(Edit(1)->text(), Shown(before[0]));
    QCOMPARE(Edit(2)->text(), Shown(before[1]));
    window_->OnModeFile();
  }
  // After the round trip the picked side shows its newly stored path, not the old one.
  QCOMPARE(Edit(side)->text(), Shown((*state_).*fields[target]));
}

void PathPickersTest::cancelKeepsPathsAndClearsLog_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("side");
  QTest::newRow("folder browser, Select 1") << 1 << 1;
  QTest::newRow("folder browser, Select 2") << 1 << 2;
  QTest::newRow("open-file dialog, Select 1") << 0 << 1;
  QTest::newRow("open-file dialog, Select 2") << 0 << 2;
}

void PathPickersTest::cancelKeepsPathsAndClearsLog() {
  QFETCH(int, mode);
  QFETCH(int, side);
  fs::create_directories(Under("elsewhere"));
  WriteFile(Under("elsewhere.txt"), "x");
  if (mode != 0)
    window_->OnModeFolder();
  else
    window_->OnModeFile();
  // A red report on show, as a run with differences leaves it.
  state_->log.MarkDifferences();
  // The report text reaches the log widget, so there is something a cancel could clear; the next
  // lines check it is shown.
  kelvara::AppendLog(*state_, *port_, "The following file is EXTRA in path 2:\r\n  x\r\n");
  auto* log = window_->findChild<QPlainTextEdit*>(QStringLiteral("IDC_LOG"));
  QVERIFY(!log->toPlainText().isEmpty());
  // Snapshots of all four stored paths and both edits, taken before the cancelled pick.
  const std::string folder1 = state_->folder1, folder2 = state_->folder2;
  const std::string file1 = state_->file1, file2 = state_->file2;
  const QString edit1 = Edit(1)->text(), edit2 = Edit(2)->text();

  // The user selects another path, then changes their mind.
  ModalRunner::SetNextAction(mode != 0
                                 ? AnswerBrowser(Shown(Under("elsewhere")), "IDCANCEL", nullptr)
                                 : AnswerFileDialog(Shown(Under("elsewhere.txt")), false));
  Click(side == 1 ? "IDC_SELECT1" : "IDC_SELECT2");
  // One picker came up, and its answer was a cancel.
  QCOMPARE(ModalRunner::TakeShown().size(), 1);

  QCOMPARE(state_->folder1, folder1);
  QCOMPARE(state_->folder2, folder2);
  QCOMPARE(state_->file1, file1);
  QCOMPARE(state_->file2, file2);
  QCOMPARE(Edit(1)->text(), edit1);
  QCOMPARE(Edit(2)->text(), edit2);
  // Even a cancelled pick empties the report: the stored text, its outcome and the widget all go
  // back to nothing.
  QCOMPARE(state_->log.Text(), std::string());
  QCOMPARE(state_->log.outcome(), OutcomeNone);
  QCOMPARE(log->toPlainText(), QString());
}

void PathPickersTest::verifyRunsOnPickedPaths_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QByteArray>("first");
  QTest::addColumn<QByteArray>("second");
  QTest::addColumn<QByteArray>("extra");   // a file only the second folder holds
  QTest::addColumn<QByteArray>("report");  // a line of the report; %2: the second path
  QTest::addColumn<int>("outcome");
  // With no extra file both folders hold only sub/same, equal in bytes and time, so the run
  // matches.
  QTest::newRow("folders that match")
      << 1 << QByteArray("left") << QByteArray("right") << QByteArray()
      << QByteArray("path and have the same SIZE and MODIFIED TIME!.") << int(OutcomeMatch);
  // The file "more" exists only in the second folder, so the report names it under the second
  // path, with %2 replaced below.
  QTest::newRow("folders that differ")
      << 1 << QByteArray("left") << QByteArray("right") << QByteArray("more")
      << QByteArray("The following file is EXTRA in path 2:\r\n  %2/more\r\n")
      << int(OutcomeDifferences);
  // Folder and file names given as UTF-8 bytes beyond ASCII; the report line must carry the second
  // path's bytes through unchanged.
  QTest::newRow("folders named beyond ASCII")
      << 1
      << QByteArray(
             "Gr\xc3\xbc\xc3\x9f"
             "e \xe2\x98\x83")
      << QByteArray("\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf") << QByteArray("m\xc3\xa9")
      << QByteArray("The following file is EXTRA in path 2:\r\n  %2/m\xc3\xa9\r\n")
      << int(OutcomeDifferences);
  // The two files are written as "short" and "longer", 5 and 6 bytes, so only their sizes tell
  // them apart.
  QTest::newRow("files of different sizes")
      << 0 << QByteArray("one.bin") << QByteArray("two.bin") << QByteArray()
      << QByteArray("The files have different SIZES!") << int(OutcomeDifferences);
}

void PathPickersTest::verifyRunsOnPickedPaths() {
  QFETCH(int, mode);
  QFETCH(QByteArray, first);
  QFETCH(QByteArray, second);
  QFETCH(QByteArray, extra);
  QFETCH(QByteArray, report);
  QFETCH(int, outcome);
  if (mode != 0) {
    // Both folders get sub/same with the same bytes and, through WriteFile, the same time, so they
    // match unless an extra file is added.
    for (const QByteArray& side : {first, second}) {
      fs::create_directories(Under(side + "/sub"));
      WriteFile(Under(side + "/sub/same"), "same bytes");
    }
    if (!extra.isEmpty()) WriteFile(Under(second + '/' + extra), "more");
    window_->OnModeFolder();
    // The paths are picked through the pickers rather than set in the state, so the run can only
    // see what the pickers stored.
    ModalRunner::SetNextAction(AnswerBrowser(Shown(Under(first)), "IDOK", nullptr));
    Click("IDC_SELECT1");
    ModalRunner::SetNextAction(AnswerBrowser(Shown(Under(second)), "IDOK", nullptr));
    Click("IDC_SELECT2");
    QCOMPARE(state_->folder1, Under(first));
    QCOMPARE(state_->folder2, Under(second));
  } else {
    WriteFile(Under(first), "short");
    WriteFile(Under(second), "longer");
    window_->OnModeFile();
    ModalRunner::SetNextAction(AnswerFileDialog(Shown(Under(first)), true));
    Click("IDC_SELECT1");
    ModalRunner::SetNextAction(AnswerFileDialog(Shown(Under(second)), true));
    Click("IDC_SELECT2");
    QCOMPARE(state_->file1, Under(first));
    QCOMPARE(state_->file2, Under(second));
  }

  // Verify starts a worker; the test waits up to 30 seconds for it to clear `running` before
  // reading the log.
  Click("IDC_VERIFY");
  QTRY_VERIFY_WITH_TIMEOUT(!state_->running.load(), 30000);
  const std::string text = state_->log.Text();
  // Puts the second path's bytes in place of %2, for example "%2/more" becomes root_ +
  // "/right/more"; replace changes `report` itself.
  const std::string line =
      report.replace("%2", QByteArray::fromStdString(Under(second))).toStdString();
  // On failure the whole log is printed as the message.
  QVERIFY2(text.find(line) != std::string::npos, text.c_str());
  QCOMPARE(int(state_->log.outcome()), outcome);
}

void PathPickersTest::fileDialogShowsEveryFileUnderStarDotStar() {
  // The one filter reads "*.*" and hides nothing: names without a dot show too, and so do
  // special files, as the drives in /dev that an image is compared with.
  fs::create_directories(Under("files"));
  WriteFile(Under("files/notes.txt"), "a");
  WriteFile(Under("files/README"), "b");
  // mkfifo makes a named pipe, a file that is neither regular nor a folder, and returns 0 on
  // success.
  QCOMPARE(mkfifo(Under("files/pipe").c_str(), 0644), 0);
  window_->OnModeFile();
  QString filterShown;
  QStringList listed;
  bool listedAll = false;
  // The action gets the dialog the click opens; the reference dynamic_cast throws std::bad_cast if
  // it is not a QFileDialog.
  ModalRunner::SetNextAction([&](QDialog& dialog) {
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    if (auto* filter = files.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
      filterShown = filter->currentText();
    // The dialog is moved to the folder holding the three test files, so only they are listed.
    files.setDirectory(Shown(Under("files")));
    auto* view = files.findChild<QListView*>(QStringLiteral("listView"));
    // Without the list view nothing is read, listedAll stays false and the test fails below.
    if (!view) return int(QDialog::Rejected);
    // qWaitFor runs the event loop for up to 10 seconds while the model fills the folder's rows,
    // until it has at least 3.
    listedAll =
        QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; }, 10000);
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
      listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
    // Rejecting leaves the stored paths as they were; the dialog was only inspected.
    return int(QDialog::Rejected);
  });
  Click("IDC_SELECT1");
  QCOMPARE(ModalRunner::TakeShown(), QStringList{QStringLiteral("Select File One")});
  QCOMPARE(filterShown, QStringLiteral("*.*"));
  QVERIFY(listedAll);
  // The model's row order is not fixed, so the names are sorted; the case-sensitive sort puts
  // "README" before "notes.txt" because uppercase letters sort before lowercase ones.
  listed.sort();
  QCOMPARE(listed, (QStringList{QStringLiteral("README"), QStringLiteral("notes.txt"),
                                QStringLiteral("pipe")}));
}

void PathPickersTest::fileDialogRefusesMissingFile() {
  window_->OnModeFile();
  const std::string file2 = state_->file2;
  const QString edit2 = Edit(2)->text();
  // The dialog's own warning comes up modally inside its accept(); close it when it shows.
  QString warning;
  // Every 10 milliseconds the timer looks at the active modal widget; it fires inside the nested
  // event loops of the dialog and of its warning.
  QTimer closer;
  connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      warning = box->text();
      box->reject();
    }
  });
  // Started before the click, since the click blocks until the dialog is done.
  closer.start(10);
  ModalRunner::SetNextAction(AnswerFileDialog(Shown(Under("missing.txt")), true));
  Click("IDC_SELECT2");
  closer.stop();
  // The warning must name the missing file; its text is printed on failure.
  QVERIFY2(warning.contains(QStringLiteral("missing.txt")), qPrintable(warning));
  // The refused pick leaves the stored file and the edit unchanged.
  QCOMPARE(state_->file2, file2);
  QCOMPARE(Edit(2)->text(), edit2);
}

// A folder whose name is not UTF-8, picked in the browser, is stored as its bytes; the box
// shows the replacement character for the odd byte, and the stored folder is pre-selected
// when the browser opens again.
void PathPickersTest::folderNameNotUtf8PickedAsItsBytes() {
  // The folder name holds bytes that are not valid UTF-8.
  const std::string folder = root_ + "/d\xe9j\xe0";
  fs::create_directories(folder);
  // The mode is set in the state directly, without going through the window's mode handler.
  state_->mode = kelvara::Mode::Folder;
  // PathText keeps the raw bytes in the QString, so the browser answer carries the exact name.
  ModalRunner::SetNextAction(AnswerBrowser(kelvara::ui::PathText(folder), "IDOK", nullptr));
  Click("IDC_SELECT1");
  QCOMPARE(state_->folder1, folder);
  // The edit shows the display form, with the replacement character, while the state keeps the
  // bytes.
  QCOMPARE(window_->findChild<QLineEdit*>("IDC_PATH1")->text(),
           kelvara::ui::PathDisplay(kelvara::ui::PathText(folder)));
  QString opened;
  // A second, cancelled browser opening only serves to capture the folder it opened at.
  ModalRunner::SetNextAction(AnswerBrowser(kelvara::ui::PathText(folder), "IDCANCEL", &opened));
  Click("IDC_SELECT1");
  // Converted back to bytes, the folder the browser opened at is exactly the stored one.
  QCOMPARE(kelvara::ui::PathBytes(opened).toStdString(), folder);
}

// The open-file dialog starts in the folder of the file chosen last on its side, that file
// selected; with no usable stored file it starts where it always did.
void PathPickersTest::fileDialogOpensAtTheStoredFile() {
  const std::string folder = root_ + "/stored/inner";
  fs::create_directories(folder);
  WriteFile(folder + "/chosen", "x");
  // Two rounds: a stored file that exists, then an absolute path whose folder does not exist.
  for (const std::string& stored : {folder + "/chosen", std::string("/no/such/folder/file")}) {
    state_->mode = kelvara::Mode::SingleFile;
    state_->file2 = stored;
    QString directory, selected;
    // The action records where the dialog opened and its first selected file, then rejects.
    ModalRunner::SetNextAction([&](QDialog& dialog) {
      auto& files = dynamic_cast<QFileDialog&>(dialog);
      directory = files.directory().absolutePath();
      // value(0) gives an empty string when nothing is selected.
      selected = files.selectedFiles().value(0);
      return int(QDialog::Rejected);
    });
    Click("IDC_SELECT2");
    // True only in the first round, where the stored file exists.
    if (stored.front() == '/' && fs::exists(stored)) {
      QCOMPARE(directory, QString::fromStdString(folder));
      QCOMPARE(selected, QString::fromStdString(stored));
    } else {
      // For the missing file the dialog need only not open in its missing folder.
      QVERIFY(directory != QStringLiteral("/no/such/folder"));
    }
    // Rejecting leaves the stored file as it was in both rounds.
    QCOMPARE(state_->file2, stored);
  }
}

// The open-file dialog's detail view: wide, every column as wide as its contents; however
// narrow (a large scale on a small screen), the names keep what they need or half of the
// view, and the size, type and date columns share the rest.
void PathPickersTest::fileDialogNameColumnStaysReadable() {
  const std::string folder = root_ + "/names";
  fs::create_directories(folder);
  WriteFile(folder + "/a-file-name-of-some-length.txt", "x");
  state_->mode = kelvara::Mode::SingleFile;
  state_->file1 = folder + "/a-file-name-of-some-length.txt";
  QStringList faults;
  int checked = 0;
  ModalRunner::SetNextAction([&](QDialog& dialog) {
    // The dialog is shown so it is laid out and its view has a real width before anything is
    // measured.
    dialog.show();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    // QTreeView declares sizeHintForColumn protected; called through the base class, where it is
    // public, it still runs the tree view's override.
    auto* items = static_cast<QAbstractItemView*>(view);
    QHeaderView* header = view->header();
    // Waits up to qWaitFor's default of 5 seconds for the folder's rows; with none it rejects,
    // checked stays 0 and the test fails.
    if (!QTest::qWaitFor([view] { return view->model()->rowCount(view->rootIndex()) > 0; }))
      return int(QDialog::Rejected);
    for (int width : {1000, 420, 320}) {
      dialog.resize(width, 300);
      // 50 milliseconds of events let the resize and the column layout take effect.
      QTest::qWait(50);
      const int room = view->viewport()->width();
      // What a column needs: the larger of its header's hint and its contents' hint.
      auto need = [&](int column) {
        return qMax(header->sectionSizeHint(column), items->sizeHintForColumn(column));
      };
      int total = 0;
      for (int column = 0; column < header->count(); ++column) total += header->sectionSize(column);
      const QString at = QStringLiteral("width %1: ").arg(width);
      // One pixel over the viewport is allowed for rounding.
      if (total > room + 1) faults << at + QStringLiteral("%1 wide in %2").arg(total).arg(room);
      // The names get what they need or half the room, whichever is less; for example with 300
      // pixels of room and a need of 250, the name column must be at least 150.
      if (header->sectionSize(0) < qMin(need(0), room / 2)) faults << at + "names cut";
      // Only at the widest size must every other column show its contents uncut.
      if (width == 1000)
        for (int column = 1; column < header->count(); ++column)
          if (header->sectionSize(column) < need(column))
            faults << at + QStringLiteral("column %1 cut").arg(column);
      ++checked;
    }
    return int(QDialog::Rejected);
  });
  Click("IDC_SELECT1");
  // All three widths were measured, so an early reject shows as a failure.
  QCOMPARE(checked, 3);
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
}

void PathPickersTest::fileDialogPicksADriveForAnImage() {
  // An image and a loop device that holds it with room to spare: the drive is picked in
  // /dev, and the run reports as the terminal does.
  const std::string image(1024 * 1024 + 512, 'i');
  WriteFile(Under("disk.img"), image);
  // The backing file adds 1024 * 1024 - 512 bytes, 2097152 in all, so the drive holds 2097152 -
  // 1049088 = 1048064 bytes past the image, the count the report must give.
  WriteFile(Under("drive.back"), image + std::string(1024 * 1024 - 512, 'x'));
  QProcess attach;
  // losetup -f --show attaches the file to the first free loop device and prints that device's
  // path.
  attach.start(QStringLiteral("losetup"),
               {QStringLiteral("-f"), QStringLiteral("--show"), Shown(Under("drive.back"))});
  // The test is skipped when losetup fails or does not finish within 10 seconds.
  if (!attach.waitForFinished(10000) || attach.exitCode() != 0)
    QSKIP("no loop device (needs root and losetup)");
  const QString loop = QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
  // The guard runs when the test function returns, even after a failed check; it waits for the
  // worker first, so the device is not detached during a run.
  const auto detach = qScopeGuard([&] {
    QTRY_VERIFY_WITH_TIMEOUT(!state_->running.load(), 30000);
    QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
  });
  window_->OnModeFile();
  // With checkData set the run compares data as well as size, as the expected "SIZE and DATA" line
  // shows.
  state_->checkData = true;
  ModalRunner::SetNextAction(AnswerFileDialog(Shown(Under("disk.img")), true));
  Click("IDC_SELECT1");
  bool listed = false;
  ModalRunner::SetNextAction([&](QDialog& dialog) {
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    files.setDirectory(QStringLiteral("/dev"));
    auto* view = files.findChild<QListView*>(QStringLiteral("listView"));
    // The list view shows only the last part of the device path.
    const QString name = loop.section(QLatin1Char('/'), -1);
    const auto shown = [&] {
      QAbstractItemModel* model = view->model();
      for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        if (model->index(row, 0, view->rootIndex()).data().toString() == name) return true;
      return false;
    };
    // The device must appear in the /dev listing within 10 seconds; with no list view the wait is
    // not tried.
    listed = view && QTest::qWaitFor(shown, 10000);
    // The device is selected and the dialog accepted as if the user had chosen it, and the
    // dialog's own result is returned.
    files.selectFile(loop);
    dialog.accept();
    return dialog.result();
  });
  Click("IDC_SELECT2");
  QVERIFY(listed);
  // The stored second file is exactly the device path losetup printed.
  QCOMPARE(state_->file2, loop.toStdString());
  Click("IDC_VERIFY");
  QTRY_VERIFY_WITH_TIMEOUT(!state_->running.load(), 30000);
  const std::string text = state_->log.Text();
  QVERIFY2(text.find("The drive holds 1048064 bytes past the image; they were not compared.\r\n"
                     "The files HAVE the same SIZE and DATA!\r\n") != std::string::npos,
           text.c_str());
  QCOMPARE(int(state_->log.outcome()), int(OutcomeMatch));
}

QTEST_MAIN(PathPickersTest)
#include "PathPickersTest.moc"
