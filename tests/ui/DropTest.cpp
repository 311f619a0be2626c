// Paths dropped from a file manager on the main window: a file in single-file mode or a
// folder in folder mode, on a path's row, sets that side's path as a pick would; anything
// else is refused and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include "WindowFixture.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"

using kelvara::Mode;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;

namespace {

// Drags `urls` over `target` at its middle and drops them there, as a file manager would;
// returns whether the drop was taken. The events go straight to the window, which takes
// every drop on it: through the application they would leave it the target of a drag
// that never began.
bool Drop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QWidget* window = target->window();
  const QPointF inWindow = target->mapTo(window, at);
  QDragEnterEvent enter(inWindow.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QObject* receiver = window;
  receiver->event(&enter);
  QDragMoveEvent move(inWindow.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  receiver->event(&move);
  if (!enter.isAccepted() || !move.isAccepted()) return false;
  QDropEvent drop(inWindow, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  receiver->event(&drop);
  return drop.isAccepted();
}

}  // namespace

class DropTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    WriteFile(dir_.filePath("file"), "data");
    WriteFile(dir_.filePath("other"), "data");
    QVERIFY(QDir(dir_.path()).mkpath("folder/inner"));
  }

  // What each drop does in each mode, on which box.
  void drops_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("dropped");  // relative to the scratch folder; ! not local
    QTest::addColumn<QString>("result");       // the path shown and stored; empty: refused

    QTest::newRow("file on first box") << 0 << "IDC_PATH1" << QStringList{"file"} << "file";
    QTest::newRow("file on second box") << 0 << "IDC_PATH2" << QStringList{"file"} << "file";
    QTest::newRow("file beside the box") << 0 << "IDC_SELECT1" << QStringList{"file"} << "file";
    QTest::newRow("folder on first box") << 1 << "IDC_PATH1" << QStringList{"folder"} << "folder";
    QTest::newRow("folder with a slash") << 1 << "IDC_PATH2" << QStringList{"folder/"} << "folder";
    QTest::newRow("the root") << 1 << "IDC_PATH1" << QStringList{"/"} << "/";
    QTest::newRow("folder in file mode") << 0 << "IDC_PATH1" << QStringList{"folder"} << "";
    QTest::newRow("file in folder mode") << 1 << "IDC_PATH1" << QStringList{"file"} << "";
    QTest::newRow("two files") << 0 << "IDC_PATH1" << QStringList{"file", "other"} << "";
    QTest::newRow("missing file") << 0 << "IDC_PATH1" << QStringList{"gone"} << "";
    QTest::newRow("not a local path") << 0 << "IDC_PATH1" << QStringList{"!"} << "";
    QTest::newRow("on the status box") << 0 << "IDC_LOG" << QStringList{"file"} << "";
  }
  void drops() {
    QFETCH(int, mode);
    QFETCH(QString, target);
    QFETCH(QStringList, dropped);
    QFETCH(QString, result);
    auto absolute = [&](const QString& relative) {
      return relative.startsWith('/') ? relative : dir_.filePath(relative);
    };
    QList<QUrl> urls;
    for (const QString& item : dropped)
      urls << (item == "!" ? QUrl("https://example.org/file")
                           : QUrl::fromLocalFile(absolute(item)));

    WindowFixture f;
    f.state.mode = mode ? Mode::Folder : Mode::SingleFile;
    f.state.file1 = f.state.file2 = f.state.folder1 = f.state.folder2 = "/before";
    f.Open();
    kelvara::AppendLog(f.state, f.port, "Verify started.\r\n");
    const bool second = target == "IDC_PATH2";
    std::string& first = mode ? f.state.folder1 : f.state.file1;
    std::string& other = mode ? f.state.folder2 : f.state.file2;
    std::string& changed = second ? other : first;
    std::string& unchanged = second ? first : other;
    auto* box = f.Control<QLineEdit>(second ? "IDC_PATH2" : "IDC_PATH1");

    const bool taken = Drop(f.Control(qPrintable(target)), urls);
    QCOMPARE(taken, !result.isEmpty());
    QCOMPARE(unchanged, std::string("/before"));
    if (taken) {
      QCOMPARE(box->text(), absolute(result));
      QCOMPARE(QString::fromStdString(changed), absolute(result));
      QCOMPARE(f.LogText(), QString());  // as a pick clears it
    } else {
      QCOMPARE(box->text(), QStringLiteral("/before"));
      QCOMPARE(changed, std::string("/before"));
      QVERIFY(!f.LogText().isEmpty());
    }
    // The other mode's pair is never touched.
    QCOMPARE(mode ? f.state.file1 : f.state.folder1, std::string("/before"));
  }

  // A name that is not UTF-8 comes from a file manager percent-encoded byte by byte; the
  // path stored is those bytes, not a decoding of them, so that Verify finds the file.
  void namesThatAreNotUtf8KeepTheirBytes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Latin-1 file") << 0 << QByteArray("caf\xe9");
    QTest::newRow("Latin-1 folder") << 1 << QByteArray("d\xe9j\xe0");
    QTest::newRow("cut-off UTF-8 sequence") << 0 << QByteArray("x\xc3");
  }
  void namesThatAreNotUtf8KeepTheirBytes() {
    QFETCH(int, mode);
    QFETCH(QByteArray, name);
    const std::string path =
        QFile::encodeName(dir_.path()).toStdString() + "/" + name.toStdString();
    if (mode != 0) {
      QCOMPARE(::mkdir(path.c_str(), 0755), 0);
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      QVERIFY(fd >= 0);
      ::close(fd);
    }
    WindowFixture f;
    f.state.mode = mode != 0 ? Mode::Folder : Mode::SingleFile;
    f.state.file1 = f.state.folder1 = "/before";
    f.Open();
    const QUrl url(QStringLiteral("file://") +
                   QString::fromLatin1(QByteArray(path.c_str()).toPercentEncoding("/")));
    QVERIFY(Drop(f.Control("IDC_PATH1"), {url}));
    QCOMPARE(mode != 0 ? f.state.folder1 : f.state.file1, path);
  }

  // During a run nothing can be dropped.
  void refusedDuringARun() {
    WindowFixture f;
    f.state.file1 = f.state.file2 = "/before";
    f.Open();
    f.window->EnableControls(false);
    QVERIFY(!Drop(f.Control("IDC_PATH1"), {QUrl::fromLocalFile(dir_.filePath("file"))}));
    QCOMPARE(f.state.file1, std::string("/before"));
    f.window->EnableControls(true);
    QVERIFY(Drop(f.Control("IDC_PATH1"), {QUrl::fromLocalFile(dir_.filePath("file"))}));
  }

 private:
  QTemporaryDir dir_;
};

QTEST_MAIN(DropTest)
#include "DropTest.moc"
