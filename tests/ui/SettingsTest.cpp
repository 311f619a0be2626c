// The six kept choices: where they live, how they come back, and what a store that cannot
// be read or written does to the program (nothing).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "MainWindow.h"
#include "MainWindowPort.h"
#include "ModalRunner.h"
#include "Settings.h"
#include "report/VerifyState.h"

using kelvara::Mode;
using kelvara::VerifyState;
using kelvara::app::Settings;

// Each test runs against a fresh temporary folder that QSettings treats as the user's config
// location. A store named N lives at TW-Kelvara/N.conf inside it and starts out absent.
class SettingsTest : public QObject {
  Q_OBJECT

 private:
  // Owned here: made in init and deleted in cleanup, so no store survives from one test function
  // to the next.
  QTemporaryDir* config_ = nullptr;

  QString StoreFile(const QString& name) const {
    return config_->filePath("TW-Kelvara/" + name + ".conf");
  }

 private slots:
  void init() {
    config_ = new QTemporaryDir;
    // Redirecting the native user-scope path keeps every Settings object in the test off the real
    // configuration. It must run before any Settings is built.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_->path());
  }
  void cleanup() {
    delete config_;
    config_ = nullptr;
  }

  void aFirstStartReadsTheDefaultsAndWritesAllSix() {
    VerifyState state;
    // Stale values set before Load show that a first start overwrites the state with defaults
    // rather than leaving it alone.
    state.mode = Mode::Folder;
    state.folder1 = "stale";
    Settings settings("kelvara");
    settings.Load(state);
    QVERIFY(state.mode == Mode::SingleFile);
    QVERIFY(!state.checkData);
    QVERIFY(state.folder1.empty() && state.folder2.empty());
    QVERIFY(state.file1.empty() && state.file2.empty());
    QVERIFY(settings.Save(state));

    QSettings stored(StoreFile("kelvara"), QSettings::IniFormat);
    // childKeys lists only the top-level keys, sorted, so the six values must sit outside any
    // group.
    QCOMPARE(stored.childKeys(), (QStringList{"CHKD", "FDR1", "FDR2", "FILE1", "FILE2", "VTYPE"}));
    QCOMPARE(stored.value("Options/Metadata").toInt(), 0);
    QCOMPARE(stored.value("VTYPE").toInt(), 0);
    QCOMPARE(stored.value("FDR1").toString(), QString());
  }

  void valuesComeBackAsWritten_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("ordinary") << QByteArray("/media/usb/Backup 2026");
    QTest::newRow("root") << QByteArray("/");
    QTest::newRow("UTF-8") << QByteArray("/home/zoë/Fotos – März");
    // Bytes that are not UTF-8 must come back byte for byte, not replaced.
    QTest::newRow("not UTF-8") << QByteArray("/srv/caf\xe9/\xff\xfe name");
    // Tab, newline, '=', ';', brackets, backslash and quote are all characters that an INI file
    // treats specially.
    QTest::newRow("control bytes") << QByteArray("/tmp/a\tb\nc=d;[e]\\f\"g");
  }
  void valuesComeBackAsWritten() {
    QFETCH(QByteArray, path);
    VerifyState written;
    written.mode = Mode::Folder;
    written.checkData = true;
    written.folder1 = path.toStdString();
    written.folder2 = "/b";
    written.file1 = (path + "/file").toStdString();
    written.file2 = "";
    QVERIFY(Settings("kelvara").Save(written));
    VerifyState read;
    Settings("kelvara").Load(read);
    QVERIFY(read.mode == Mode::Folder);
    QVERIFY(read.checkData);
    QCOMPARE(QByteArray::fromStdString(read.folder1), path);
    QCOMPARE(read.folder2, std::string("/b"));
    QCOMPARE(QByteArray::fromStdString(read.file1), path + "/file");
    QCOMPARE(read.file2, std::string());
  }

  void ordinaryPathsStayReadableInTheFile() {
    VerifyState state;
    state.folder1 = "/media/usb/Backup";
    state.file1 = "/home/zoë/notes.txt";
    QVERIFY(Settings("kelvara").Save(state));
    QFile file(StoreFile("kelvara"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Plain paths are written as themselves, so the stored file shows them unencoded.
    QVERIFY2(text.contains("FDR1=/media/usb/Backup\n"), text.constData());
    QVERIFY2(text.contains("VTYPE=0\n"), text.constData());
  }

  // A stored mode of 5 is folder mode and stays 5 unless a mode button is pressed; a
  // stored Check Data of 3 is on and stays 3 unless the box is ticked.
  void aStoredModeIsWrittenBackUnlessChanged_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("writtenCheckData");
    QTest::newRow("nothing pressed") << "" << 5 << 3;
    QTest::newRow("Folder pressed") << "OnModeFolder" << 1 << 3;
    QTest::newRow("Single File pressed") << "OnModeFile" << 0 << 3;
    // Ticking the box off and on leaves it on, yet rewrites it as 1. Only a choice left untouched
    // keeps its stored 3 or 5.
    QTest::newRow("Check Data off and on") << "OnCheckData" << 5 << 1;
  }
  void aStoredModeIsWrittenBackUnlessChanged() {
    QFETCH(QString, press);
    QFETCH(int, written);
    QFETCH(int, writtenCheckData);
    {
      QSettings stored(StoreFile("kelvara"), QSettings::IniFormat);
      stored.setValue("VTYPE", 5);
      stored.setValue("CHKD", 3);
      stored.setValue("FDR1", "/x");
    }
    VerifyState state;
    kelvara::ui::MainWindowPort port(state);
    Settings settings("kelvara");
    settings.Load(state);
    // 5 is neither of the written values 0 and 1, yet it loads as folder mode.
    QVERIFY(state.mode == Mode::Folder);
    {
      // Strict mode records any modal dialog that was not expected, and the list is checked empty
      // before the window goes.
      kelvara::ui::ModalRunner::SetStrict(true);
      // The window lives only in this block, so Save below runs after it is destroyed.
      kelvara::ui::MainWindow window(state, port);
      settings.FollowChoices(window);
      window.OnInitDialog();
      if (press == "OnModeFolder") window.OnModeFolder();
      if (press == "OnModeFile") window.OnModeFile();
      // Two clicks return the box to where it was, which checks that a change back still counts as
      // a change.
      if (press == "OnCheckData") {
        window.OnCheckData();
        window.OnCheckData();
      }
      QCOMPARE(kelvara::ui::ModalRunner::TakeUnexpected(), QStringList());
    }
    QVERIFY(settings.Save(state));
    QSettings stored(StoreFile("kelvara"), QSettings::IniFormat);
    QCOMPARE(stored.value("VTYPE").toInt(), written);
    QCOMPARE(stored.value("CHKD").toInt(), writtenCheckData);
  }

  // Compare permissions, owners and links comes back as it was left, for both its options.
  void theMetadataChoiceComesBack() {
    // loaded starts at the opposite value, so each pass proves that Load wrote both fields instead
    // of leaving them alone.
    for (const bool on : {true, false}) {
      VerifyState state;
      state.compareMetadata = state.noDereference = on;
      Settings settings("kelvara");
      QVERIFY(settings.Save(state));
      VerifyState loaded;
      loaded.compareMetadata = loaded.noDereference = !on;
      settings.Load(loaded);
      QCOMPARE(loaded.compareMetadata, on);
      QCOMPARE(loaded.noDereference, on);
    }
  }

  // A renamed program keeps a store of its own and leaves the other one alone.
  void anotherNameReadsAnotherStore() {
    VerifyState kept;
    kept.mode = Mode::Folder;
    kept.folder1 = "/kept";
    QVERIFY(Settings("kelvara").Save(kept));
    // The first store's bytes are kept to show later that the second name never touches it.
    const QByteArray before = [&] {
      QFile f(StoreFile("kelvara"));
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();

    VerifyState renamed;
    // No kelvara-copy store exists yet, so Load gives defaults even though kelvara's store holds
    // folder mode.
    Settings("kelvara-copy").Load(renamed);
    QVERIFY(renamed.mode == Mode::SingleFile);
    QVERIFY(renamed.folder1.empty());
    renamed.file1 = "/other";
    QVERIFY(Settings("kelvara-copy").Save(renamed));
    QVERIFY(QFile::exists(StoreFile("kelvara-copy")));
    QFile f(StoreFile("kelvara"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
  }

  // Neither a store that cannot be written nor one that cannot be parsed stops anything.
  void aStoreThatCannotBeWrittenFailsQuietly() {
    // A file where the store's folder should be: no one can create the folder, root included.
    QFile blocker(config_->filePath("TW-Kelvara"));
    // An empty file now sits at the path of the store's folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    VerifyState state;
    state.folder1 = "/x";
    QVERIFY(!Settings("kelvara").Save(state));
    VerifyState read;
    // When the store cannot be reached, Load must leave the defaults in place rather than fail.
    Settings("kelvara").Load(read);
    QVERIFY(read.folder1.empty());
  }

  void aStoreThatCannotBeParsedGivesDefaults_data() {
    QTest::addColumn<QByteArray>("content");
    // The length 11 is given because the bytes start with a NUL. Without it, QByteArray would stop
    // at the first byte and the row would be empty.
    QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe[[[\n=\n\x7f", 11);
    QTest::newRow("not numbers") << QByteArray("[General]\nVTYPE=folder\nCHKD=@Invalid()\n");
    QTest::newRow("odd types") << QByteArray("[General]\nFDR1=@Variant(\\0\\0\\0\\x7f)\n");
  }
  void aStoreThatCannotBeParsedGivesDefaults() {
    QFETCH(QByteArray, content);
    // The folder is made here because nothing has been saved yet in this test.
    QDir().mkpath(config_->filePath("TW-Kelvara"));
    QFile file(StoreFile("kelvara"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    VerifyState state;
    Settings("kelvara").Load(state);
    QVERIFY(state.mode == Mode::SingleFile);
    QVERIFY(!state.checkData);
    QVERIFY(state.folder1.empty());
    // A store that failed to parse is replaced whole by the next Save, and reading it back works.
    state.folder1 = "/after";
    QVERIFY(Settings("kelvara").Save(state));
    VerifyState read;
    Settings("kelvara").Load(read);
    QCOMPARE(read.folder1, std::string("/after"));
  }

  // The window's own choice of going on past the status box's limit: off at a first start,
  // kept in a group of its own as the user leaves it, the six values untouched beside it.
  void goingOnPastTheLimitIsKeptInTheWindowsGroup() {
    // config_ persists across both passes. The first pass sees a first start and leaves the option
    // on; the second loads it on and turns it off. So !turnOn is the expected starting value each
    // time.
    for (bool turnOn : {true, false}) {
      VerifyState state;
      state.file1 = "/x";
      kelvara::ui::MainWindowPort port(state);
      Settings settings("kelvara");
      settings.Load(state);
      {
        kelvara::ui::MainWindow window(state, port);
        settings.FollowChoices(window);
        QCOMPARE(window.GoesOnPastLimit(), !turnOn);  // off at first, then as left
        auto* item = window.findChild<QAction*>("ID_PAST_LIMIT");
        QVERIFY(item);
        // Checking the menu item is the user's change, and the window then closes at the brace
        // before Save.
        item->setChecked(turnOn);
      }
      QVERIFY(settings.Save(state));
      QSettings stored(StoreFile("kelvara"), QSettings::IniFormat);
      QCOMPARE(stored.value("Window/GoOnPastLimit").toBool(), turnOn);
      // The six values stay top-level and Window is the only group, so the option does not leak
      // among them.
      QCOMPARE(stored.childKeys(),
               (QStringList{"CHKD", "FDR1", "FDR2", "FILE1", "FILE2", "VTYPE"}));
      QCOMPARE(stored.childGroups(), QStringList{"Window"});
    }
  }
};

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
