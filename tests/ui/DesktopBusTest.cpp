// What the window asks of the desktop over the session bus, against services that the test
// registers on a bus of its own (CTest runs it under dbus-run-session; without one it is
// skipped): the notification of a run's end while the window is not active.
#include <cstdlib>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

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
  void init() { notifications_.shown.clear(); }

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

 private:
  FakeNotifications notifications_;
};

QTEST_MAIN(DesktopBusTest)
#include "DesktopBusTest.moc"
