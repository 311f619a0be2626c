// What the window asks of the desktop over the session bus, against services that the test
// registers on a bus of its own (CTest runs it under dbus-run-session; without one it is
// skipped): the notification of a run's end while the window is not active, and a finding's
// path shown in the file manager, or with xdg-open where there is none.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QMimeData>
#include <QtTest>

#include "StatusBox.h"
#include "WindowFixture.h"

using kelvara::Mode;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;

// org.freedesktop.Notifications as a desktop serves it: records each notification.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app, icon, summary, body;
  };
  QList<Shown> shown;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    Q_UNUSED(replaces);
    Q_UNUSED(actions);
    Q_UNUSED(hints);
    Q_UNUSED(timeout);
    shown.append({app, icon, summary, body});
    return uint(shown.size());
  }
};

// org.freedesktop.FileManager1 as a file manager serves it: records what it is asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList calls;  // "ShowItems file:///..." or "ShowFolders file:///..."

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    calls << "ShowItems " + uris.join(' ');
  }
  void ShowFolders(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    calls << "ShowFolders " + uris.join(' ');
  }
};

// The line of the status box that reads `text`, or -1.
int LineOf(const WindowFixture& f, const QString& text) {
  return int(f.LogText().split('\n').indexOf(text));
}

class DesktopBusTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsSet("KELVARA_NO_TEST_BUS") ||
        !QDBusConnection::sessionBus().isConnected()) {
      qWarning("SKIP: no session bus of the test's own");
      std::exit(77);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                               QDBusConnection::ExportAllSlots));
  }
  void init() {
    notifications_.shown.clear();
    fileManager_.calls.clear();
  }

  // A run that ends while the window is behind another says so, with its outcome and the
  // two paths (a name's markup characters shown as they are); one that ends in the active
  // window, or a refusal before any run, says nothing.
  void aRunsEndIsNotifiedWhileTheWindowIsAway_data() {
    QTest::addColumn<bool>("differ");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("summary");  // empty: no notification
    QTest::newRow("match, away") << false << false << "Both sides match";
    QTest::newRow("differences, away") << true << false << "Differences found";
    QTest::newRow("match, active") << false << true << "";
    QTest::newRow("differences, active") << true << true << "";
  }
  void aRunsEndIsNotifiedWhileTheWindowIsAway() {
    QFETCH(bool, differ);
    QFETCH(bool, active);
    QFETCH(QString, summary);
    QTemporaryDir dir;
    WriteFile(dir.filePath("A&<b>/file"), "same");
    WriteFile(dir.filePath("B/file"), differ ? "other" : "same");
    WindowFixture f;
    f.state.mode = Mode::Folder;
    f.state.checkData = true;
    f.state.folder1 = kelvara::test::Bytes(dir.filePath("A&<b>"));
    f.state.folder2 = kelvara::test::Bytes(dir.filePath("B"));
    f.Open();
    // The user's other window, in front of Kelvara's or behind it.
    QWidget other;
    other.show();
    QWidget* front = active ? static_cast<QWidget*>(f.window.get()) : &other;
    front->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(front));
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QCOMPARE(f.window->isActiveWindow(), active);
    QVERIFY(f.WaitForRunEnd());
    if (summary.isEmpty()) {
      QTest::qWait(200);  // a call sent would have arrived by now
      QCOMPARE(notifications_.shown.size(), 0);
      return;
    }
    QTRY_COMPARE(notifications_.shown.size(), 1);
    const FakeNotifications::Shown& shown = notifications_.shown.first();
    QCOMPARE(shown.app, QStringLiteral("Kelvara"));
    QCOMPARE(shown.icon, QStringLiteral("kelvara"));
    QCOMPARE(shown.summary, summary);
    QCOMPARE(shown.body, dir.filePath("A&amp;&lt;b&gt;") + "\n" + dir.filePath("B"));
  }

  void aRefusedRunIsNotNotified() {
    WindowFixture f;
    f.state.mode = Mode::Folder;
    f.state.folder1 = "/no/such/folder";
    f.Open();
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.WaitForRunEnd());
    QTest::qWait(200);
    QCOMPARE(notifications_.shown.size(), 0);
  }

  // A finding's line offers Show in Folder and Copy Path; other lines do not. Shown: the
  // item itself when it exists (EXTRA), else the nearest folder that does (MISSING), its
  // bytes percent-encoded in the URL; without a file manager, xdg-open of the folder.
  void findingsPathsAreActedOn() {
    QTemporaryDir dir;
    WriteFile(dir.filePath("A/gone"), "x");
    WriteFile(dir.filePath("B/extra"), "x");
    const std::string odd = kelvara::test::Bytes(dir.filePath("B")) + "/x\xe9";
    kelvara::test::WriteFileAtBytes(odd);
    WindowFixture f;
    f.UseFolders(dir);
    f.Open();
    QTest::mouseClick(f.Control("IDC_VERIFY"), Qt::LeftButton);
    QVERIFY(f.WaitForRunEnd());
    auto* box = f.Control<kelvara::ui::StatusBox>("IDC_LOG");
    const QString b = dir.filePath("B");
    const int missing = LineOf(f, "  " + b + "/gone");
    const int extra = LineOf(f, "  " + b + "/extra");
    const int oddLine = LineOf(f, "  " + b + "/x\\xe9");
    QVERIFY2(missing > 0 && extra > 0 && oddLine > 0, qPrintable(f.LogText()));

    // Which lines name a path: a finding's message and its path, nothing else.
    QCOMPARE(box->PathAt(missing), kelvara::test::Bytes(b) + "/gone");
    QCOMPARE(box->PathAt(missing - 1), kelvara::test::Bytes(b) + "/gone");
    QCOMPARE(box->PathAt(oddLine), odd);
    QCOMPARE(box->PathAt(0), std::string());
    std::unique_ptr<QMenu> plain(box->BuildMenu(0));
    QVERIFY(!plain->findChild<QAction*>("ShowInFolder"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_,
                               QDBusConnection::ExportAllSlots));
    const QString url = "file://" + QString::fromLatin1(QUrl::toPercentEncoding(b, "/"));
    for (int line : {extra, missing, oddLine}) {
      std::unique_ptr<QMenu> menu(box->BuildMenu(line));
      auto* show = menu->findChild<QAction*>("ShowInFolder");
      QVERIFY(show);
      show->trigger();
    }
    QTRY_COMPARE(fileManager_.calls.size(), 3);
    QCOMPARE(fileManager_.calls, (QStringList{"ShowItems " + url + "/extra", "ShowFolders " + url,
                                              "ShowItems " + url + "/x%E9"}));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QVERIFY(bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));

    // No file manager: xdg-open (a stand-in on PATH) gets the folder, as one argument.
    QTemporaryDir tools;
    const QString opened = tools.filePath("opened");
    {
      QFile script(tools.filePath("xdg-open"));
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" >\"%1\"\n").arg(opened).toUtf8());
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()) + ":" + path);
    std::unique_ptr<QMenu> menu(box->BuildMenu(extra));
    menu->findChild<QAction*>("ShowInFolder")->trigger();
    auto recorded = [&opened] {
      QFile record(opened);
      return record.open(QIODevice::ReadOnly) ? QString::fromUtf8(record.readAll()) : QString();
    };
    QTRY_COMPARE(recorded(), url + "|");
    qputenv("PATH", path);

    // Copy Path: the text, and the URL with the name's very bytes.
    std::unique_ptr<QMenu> copying(box->BuildMenu(oddLine));
    copying->findChild<QAction*>("CopyPath")->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->text(), b + "/x\uFFFD");
    QCOMPARE(copied->urls().value(0).toEncoded(), (url + "/x%E9").toLatin1());
  }

 private:
  FakeNotifications notifications_;
  FakeFileManager fileManager_;
};

QTEST_MAIN(DesktopBusTest)
#include "DesktopBusTest.moc"
