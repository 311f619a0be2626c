// Tools > Options...: what the dialog refuses and why, the options kept in their own group of
// the settings file and read back, and a run that goes by them, its status box opening with
// the lines that say so.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "OptionsDialog.h"
#include "Settings.h"
#include "WindowFixture.h"

using kelvara::Mode;
using kelvara::TimeRule;
using kelvara::VerifyState;
using kelvara::app::Settings;
using kelvara::test::WindowFixture;
using kelvara::test::WriteFile;
using kelvara::ui::ModalRunner;
using kelvara::ui::OptionsDialog;

namespace {

// What the boxes of the dialog are given.
struct Given {
  QString exclusions, modifyWindow, timeShifts;
  bool unicodeNames = false, ignoreCase = false, oneFileSystem = false, cached = false;
};

void Fill(QDialog& dialog, const Given& given) {
  dialog.findChild<QPlainTextEdit*>("IDC_EXCLUDE")->setPlainText(given.exclusions);
  dialog.findChild<QLineEdit*>("IDC_MODIFY_WINDOW")->setText(given.modifyWindow);
  dialog.findChild<QLineEdit*>("IDC_TIME_SHIFT")->setText(given.timeShifts);
  dialog.findChild<QCheckBox*>("IDC_UNICODE_NAMES")->setChecked(given.unicodeNames);
  dialog.findChild<QCheckBox*>("IDC_IGNORE_CASE")->setChecked(given.ignoreCase);
  dialog.findChild<QCheckBox*>("IDC_ONE_FILE_SYSTEM")->setChecked(given.oneFileSystem);
  dialog.findChild<QCheckBox*>("IDC_CACHED")->setChecked(given.cached);
}

// Answers the next options dialog with `given` and OK; `refusal` gets what it said.
void AnswerOptions(const Given& given, QString* refusal = nullptr) {
  ModalRunner::SetNextAction([given, refusal](QDialog& dialog) {
    Fill(dialog, given);
    dialog.accept();
    if (refusal) *refusal = static_cast<OptionsDialog&>(dialog).Refusal();
    return dialog.result();
  });
}

void ChooseOptions(WindowFixture& f) {
  f.window->findChild<QAction*>("ID_OPTIONS")->trigger();
  QTRY_COMPARE(ModalRunner::Pending(), 0);
}

}  // namespace

class OptionsTest : public QObject {
  Q_OBJECT

  QTemporaryDir* config_ = nullptr;

 private slots:
  void initTestCase() { ModalRunner::SetStrict(true); }
  void init() {
    ModalRunner::Reset();
    config_ = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_->path());
  }
  void cleanup() {
    QCOMPARE(ModalRunner::TakeUnexpected(), QStringList());
    delete config_;
  }

  // A value kelvara-verify refuses is refused in the dialog in its words, the focus on it,
  // and nothing of what the boxes hold is taken.
  void badValuesAreRefused_data() {
    QTest::addColumn<QString>("exclusions");
    QTest::addColumn<QString>("modifyWindow");
    QTest::addColumn<QString>("timeShifts");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("refusal");
    const QString seconds =
        "Invalid modify window '%1': give a whole number of seconds, 0 or more.";
    const QString hours =
        "Invalid time shift '%1': give whole hours from 1 to 26, separated by commas.";
    QTest::newRow("window not a number") << ""
                                         << "two"
                                         << ""
                                         << "IDC_MODIFY_WINDOW" << seconds.arg("two");
    QTest::newRow("window below 0") << ""
                                    << "-1"
                                    << ""
                                    << "IDC_MODIFY_WINDOW" << seconds.arg("-1");
    QTest::newRow("window not whole") << ""
                                      << "1.5"
                                      << ""
                                      << "IDC_MODIFY_WINDOW" << seconds.arg("1.5");
    QTest::newRow("shift 0") << ""
                             << ""
                             << "0"
                             << "IDC_TIME_SHIFT" << hours.arg("0");
    QTest::newRow("shift past 26") << ""
                                   << ""
                                   << "1,27"
                                   << "IDC_TIME_SHIFT" << hours.arg("1,27");
    QTest::newRow("shift list with a gap") << ""
                                           << ""
                                           << "1,,2"
                                           << "IDC_TIME_SHIFT" << hours.arg("1,,2");
    QTest::newRow("pattern with a slash")
        << "*.tmp\ncache/*"
        << "2"
        << "1"
        << "IDC_EXCLUDE"
        << "Invalid pattern 'cache/*': a pattern matches one name, and no name holds '/'.";
  }
  void badValuesAreRefused() {
    QFETCH(QString, exclusions);
    QFETCH(QString, modifyWindow);
    QFETCH(QString, timeShifts);
    QFETCH(QString, box);
    QFETCH(QString, refusal);
    WindowFixture f;
    f.Open();
    QString said;
    QString focused;
    ModalRunner::SetNextAction([&](QDialog& dialog) {
      dialog.show();
      Fill(dialog, {exclusions, modifyWindow, timeShifts, true, true, true, true});
      dialog.accept();
      said = static_cast<OptionsDialog&>(dialog).Refusal();
      focused = dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString();
      return dialog.result();
    });
    ChooseOptions(f);
    QCOMPARE(said, refusal);
    QCOMPARE(focused, box);
    QVERIFY(f.state.excludedNames.empty());
    QCOMPARE(f.state.modifiedTimes.Window(), TimeRule::kAutomatic);
    QVERIFY(f.state.modifiedTimes.Shifts().empty());
    QVERIFY(!f.state.names.Pairs() && !f.state.oneFileSystem && f.state.copyFromDevice);
  }

  // What OK takes is in the settings file under [Options], the six values as they were, and
  // comes back into a new state and a new dialog as it was given; Defaults and OK empty the
  // group again.
  void optionsAreKeptInTheirOwnGroup() {
    {
      WindowFixture f;
      f.Open();
      AnswerOptions({"lost+found\n\n*.tmp", " 3 ", "1, 2", true, true, true, true});
      ChooseOptions(f);
      QVERIFY(Settings("kelvara").Save(f.state));
    }
    QSettings stored(config_->filePath("TW-Kelvara/kelvara.conf"), QSettings::IniFormat);
    QCOMPARE(stored.childKeys(), (QStringList{"CHKD", "FDR1", "FDR2", "FILE1", "FILE2", "VTYPE"}));
    QCOMPARE(stored.childGroups(), (QStringList{"Options", "Window"}));
    QCOMPARE(stored.value("Options/Exclude").toStringList(), (QStringList{"lost+found", "*.tmp"}));
    QCOMPARE(stored.value("Options/ModifyWindow").toInt(), 3);
    QCOMPARE(stored.value("Options/TimeShift").toStringList(), (QStringList{"1", "2"}));
    for (const char* key : {"UnicodeNames", "IgnoreCase", "OneFileSystem", "Cached"})
      QVERIFY2(stored.value(QStringLiteral("Options/") + key).toBool(), key);

    WindowFixture f;
    Settings("kelvara").Load(f.state);
    QCOMPARE(f.state.excludedNames, (std::vector<std::string>{"lost+found", "*.tmp"}));
    QCOMPARE(f.state.modifiedTimes.Window(), 3);
    QCOMPARE(f.state.modifiedTimes.Shifts(), (std::vector<int>{1, 2}));
    QVERIFY(f.state.names.unicodeForms && f.state.names.ignoreCase);
    QVERIFY(f.state.oneFileSystem && !f.state.copyFromDevice);
    // The dialog shows what was read; Defaults empties it all.
    f.Open();
    QString shown;
    ModalRunner::SetNextAction([&shown](QDialog& dialog) {
      shown = dialog.findChild<QPlainTextEdit*>("IDC_EXCLUDE")->toPlainText() + "|" +
              dialog.findChild<QLineEdit*>("IDC_MODIFY_WINDOW")->text() + "|" +
              dialog.findChild<QLineEdit*>("IDC_TIME_SHIFT")->text();
      for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "&Defaults") button->click();
      dialog.accept();
      return dialog.result();
    });
    ChooseOptions(f);
    QCOMPARE(shown, QString("lost+found\n*.tmp|3|1,2"));
    QVERIFY(Settings("kelvara").Save(f.state));
    stored.sync();
    QCOMPARE(stored.childGroups(), QStringList{"Window"});
  }

  // The keyboard reaches every box of the dialog by an access key of its own, and Escape
  // closes it with nothing taken.
  void theKeyboardReachesEveryBox() {
    VerifyState state;
    OptionsDialog dialog(state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QMap<QChar, QWidget*> keys;
    auto keyOf = [](const QString& text) {
      const qsizetype at = text.indexOf(u'&');
      return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
    };
    for (QLabel* label : dialog.findChildren<QLabel*>())
      if (const QChar key = keyOf(label->text()); !key.isNull()) {
        QVERIFY2(!keys.contains(key), qPrintable(label->text()));
        QVERIFY2(label->buddy(), qPrintable(label->text()));
        keys[key] = label->buddy();
      }
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
      if (const QChar key = keyOf(button->text()); !key.isNull()) {
        QVERIFY2(!keys.contains(key), qPrintable(button->text()));
        keys[key] = button;
      }
    for (const char* name :
         {"IDC_EXCLUDE", "IDC_MODIFY_WINDOW", "IDC_TIME_SHIFT", "IDC_UNICODE_NAMES",
          "IDC_IGNORE_CASE", "IDC_ONE_FILE_SYSTEM", "IDC_CACHED"})
      QVERIFY2(keys.values().contains(dialog.findChild<QWidget*>(name)), name);
    // Alt and the key of the hours' box puts the focus there.
    QTest::keyClick(&dialog, keyOf("&h").toLatin1(), Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), dialog.findChild<QWidget*>("IDC_TIME_SHIFT"));
    QTest::keyClicks(QApplication::focusWidget(), "3");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
  }

  // A stored value that the dialog would refuse leaves its default.
  void badStoredValuesLeaveTheirDefaults() {
    {
      QSettings stored(config_->filePath("TW-Kelvara/kelvara.conf"), QSettings::IniFormat);
      stored.setValue("Options/Exclude", QStringList{"a/b", "*.bak"});
      stored.setValue("Options/ModifyWindow", "-4");
      stored.setValue("Options/TimeShift", QStringList{"1", "99"});
    }
    VerifyState state;
    Settings("kelvara").Load(state);
    QCOMPARE(state.excludedNames, std::vector<std::string>{"*.bak"});
    QCOMPARE(state.modifiedTimes.Window(), TimeRule::kAutomatic);
    QVERIFY(state.modifiedTimes.Shifts().empty());
  }

  // A run goes by the options chosen: an excluded name is left out, a time two hours off and
  // a name in another case pair, and the box opens with a line for each option used; with
  // the defaults again, the same trees differ and the box opens with the report itself.
  void aRunGoesByTheOptions() {
    QTemporaryDir dir;
    WriteFile(dir.filePath("A/keep"), "same");
    WriteFile(dir.filePath("A/scratch.tmp"), "only here");
    WriteFile(dir.filePath("A/Photo.JPG"), "pic");
    WriteFile(dir.filePath("B/keep"), "same");
    WriteFile(dir.filePath("B/photo.jpg"), "pic");
    const timespec later[2] = {{kelvara::test::kStamp + 7200, 0},
                               {kelvara::test::kStamp + 7200, 0}};
    QCOMPARE(utimensat(AT_FDCWD, kelvara::test::Bytes(dir.filePath("B/keep")).c_str(), later, 0),
             0);
    WindowFixture f;
    f.UseFolders(dir);
    f.Open();
    AnswerOptions({"*.tmp", "", "2", false, true, false, false});
    ChooseOptions(f);
    f.Control<QAbstractButton>("IDC_VERIFY")->click();
    QVERIFY(f.WaitForRunEnd());
    const QStringList lines = f.LogText().split(u'\n');
    QCOMPARE(lines.mid(0, 3),
             (QStringList{"Passed over: files and folders whose names match *.tmp.",
                          "Modified times 2 hours apart count as the same.",
                          "Names that differ only in case are one entry."}));
    QVERIFY2(lines.value(3).endsWith("  Verify started."), qPrintable(lines.value(3)));
    QVERIFY2(!f.LogText().contains("scratch.tmp"), qPrintable(f.LogText()));
    QCOMPARE(f.state.log.outcome(), kelvara::OutcomeMatch);

    AnswerOptions({});
    ChooseOptions(f);
    f.Control<QAbstractButton>("IDC_VERIFY")->click();
    QVERIFY(f.WaitForRunEnd());
    QVERIFY2(f.LogText().startsWith(QString::fromStdString(f.state.log.Text()).left(8)),
             qPrintable(f.LogText()));
    QVERIFY2(f.LogText().contains("scratch.tmp"), qPrintable(f.LogText()));
    QCOMPARE(f.state.log.outcome(), kelvara::OutcomeDifferences);
  }
};

QTEST_MAIN(OptionsTest)
#include "OptionsTest.moc"
