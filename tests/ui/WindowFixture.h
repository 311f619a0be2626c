// What the window tests share: one window over its own state and port, small trees in a
// temporary folder, and a bounded wait for a run's end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include "MainWindow.h"
#include "MainWindowPort.h"
#include "ModalRunner.h"
#include "StatusBox.h"
#include "report/VerifyState.h"

namespace kelvara::test {

// A modified time that both sides of a test agree on.
inline constexpr time_t kStamp = 1'600'000'000;

// Writes `content` to `path` (folders made as needed) with the modified time kStamp.
inline void WriteFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  QCOMPARE(file.write(content), content.size());
  file.close();
  const timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A sparse file of `size` bytes: a pair of them takes a data check longer than any test.
inline void WriteSparseFile(const QString& path, off_t size) {
  int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  QVERIFY(fd >= 0);
  QCOMPARE(ftruncate(fd, size), 0);
  ::close(fd);
}

inline std::string Bytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// An empty file named by its bytes, which need not be UTF-8.
inline void WriteFileAtBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  QVERIFY2(fd >= 0, path.c_str());
  ::close(fd);
}

// A main window over a state and port of its own. The state outlives a run's worker: the
// fixture waits for the run to end before letting it go.
class WindowFixture {
 public:
  WindowFixture() : port(state), window(std::make_unique<ui::MainWindow>(state, port)) {}
  ~WindowFixture() {
    state.abortRequested.store(true);
    WaitForRunEnd();
    window.reset();
  }

  template <typename T = QWidget>
  T* Control(const char* name) const {
    return window->findChild<T*>(QLatin1String(name));
  }
  // The report's text as the box shows it, without the window's own lines below it.
  QString LogText() const {
    auto* box = Control<ui::StatusBox>("IDC_LOG");
    QStringList lines = box->toPlainText().split(u'\n');
    lines.resize(lines.size() - qMin(box->ClosingLines(), int(lines.size())));
    return lines.join(u'\n');
  }
  // The lines that the window shows below the report.
  QStringList ClosingLines() const {
    auto* box = Control<ui::StatusBox>("IDC_LOG");
    return box->toPlainText().split(u'\n').mid(box->document()->blockCount() - box->ClosingLines());
  }
  QColor LogColor() const {
    return Control<ui::StatusBox>("IDC_LOG")->palette().color(QPalette::Base);
  }
  // Folder mode over the folders A and B of `dir`.
  void UseFolders(const QTemporaryDir& dir) {
    state.mode = Mode::Folder;
    state.folder1 = Bytes(dir.filePath("A"));
    state.folder2 = Bytes(dir.filePath("B"));
  }
  // Starts the window as the program does, the About box of a first start answered ahead.
  void Open() {
    ui::ModalRunner::SetNextAnswer(QDialog::Accepted);
    window->OnInitDialog();
    window->show();
    ui::ModalRunner::Reset();
  }
  // Waits, with a bound, until the worker is done and the tick has noticed it.
  bool WaitForRunEnd(int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (state.running.load() || (window && window->ProgressTimerRunning())) {
      if (deadline.hasExpired()) return false;
      QTest::qWait(10);
    }
    return true;
  }

  VerifyState state;
  ui::MainWindowPort port;
  std::unique_ptr<ui::MainWindow> window;
};

}  // namespace kelvara::test
