// The per-user store of the six choices.
//
// Paths are bytes. One that is valid UTF-8 is stored as text, readable in the file; any
// other is stored as a byte array, so that it comes back byte for byte.
#include "Settings.h"

#include <QSettings>

#include "MainWindow.h"
#include "report/RuleText.h"
#include "report/VerifyState.h"

namespace kelvara::app {
namespace {

constexpr char kOrganisation[] = "TW-Kelvara";

QSettings Store(const QString& applicationName) {
  return {QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kOrganisation),
          applicationName};
}

// The window's own choices lie in a group of their own, beside the six values.
constexpr const char* kGoOnPastLimit = "Window/GoOnPastLimit";
// The run's options (Tools > Options...) in a group of their own, written only while one
// differs from its default.
constexpr char kOptions[] = "Options";
constexpr const char* kExclude = "Options/Exclude";
constexpr const char* kModifyWindow = "Options/ModifyWindow";
constexpr const char* kTimeShift = "Options/TimeShift";
constexpr const char* kUnicodeNames = "Options/UnicodeNames";
constexpr const char* kIgnoreCase = "Options/IgnoreCase";
constexpr const char* kOneFileSystem = "Options/OneFileSystem";
constexpr const char* kCached = "Options/Cached";
// Compare permissions, owners and links: the main window's own choice, for both options.
constexpr const char* kMetadata = "Options/Metadata";

// A value that the dialog would refuse leaves its default, as a value that cannot be read.
void LoadOptions(const QSettings& store, RunOptions& options) {
  // Cleared first, so the stored list replaces what the state held rather than adding to it. An
  // empty pattern, or one that contains '/', is skipped.
  options.excludedNames.clear();
  for (const QString& pattern : store.value(QLatin1String(kExclude)).toStringList())
    if (!pattern.isEmpty() && !pattern.contains(QLatin1Char('/')))
      options.excludedNames.push_back(pattern.toStdString());
  std::int64_t seconds = TimeRule::kAutomatic;
  // A missing window stays automatic. A present window for which ParseModifyWindow returns a
  // non-empty message falls back to automatic, whatever it may have written into seconds.
  const QVariant window = store.value(QLatin1String(kModifyWindow));
  if (window.isValid() && !ParseModifyWindow(window.toString().toStdString(), &seconds).empty())
    seconds = TimeRule::kAutomatic;
  options.modifiedTimes.SetWindow(seconds);
  std::vector<int> hours;
  // The stored list is joined back into the comma-separated text that ParseTimeShifts reads:
  // entries 1 and 2 become "1,2". With nothing stored, hours stays empty and SetShifts clears any
  // shifts.
  const QString shifts = store.value(QLatin1String(kTimeShift)).toStringList().join(u',');
  if (!shifts.isEmpty()) ParseTimeShifts(shifts.toStdString(), &hours);
  options.modifiedTimes.SetShifts(std::move(hours));
  options.names.unicodeForms = store.value(QLatin1String(kUnicodeNames)).toBool();
  options.names.ignoreCase = store.value(QLatin1String(kIgnoreCase)).toBool();
  options.oneFileSystem = store.value(QLatin1String(kOneFileSystem)).toBool();
  // Cached is stored inverted. A missing key reads false, so by default reads come from the
  // device.
  options.copyFromDevice = !store.value(QLatin1String(kCached)).toBool();
  // One stored value sets both flags, and any non-zero number turns them on, not just 1.
  options.compareMetadata = options.noDereference =
      store.value(QLatin1String(kMetadata)).toInt() != 0;
}

void SaveOptions(QSettings& store, const RunOptions& options) {
  // Removing the group first means an option set back to its default leaves no stale key behind. A
  // state with every option at its default leaves no Options group at all.
  store.remove(QLatin1String(kOptions));
  const TimeRule& times = options.modifiedTimes;
  if (options.excludedNames.empty() && times.Window() == TimeRule::kAutomatic &&
      times.Shifts().empty() && !options.names.Pairs() && !options.oneFileSystem &&
      options.copyFromDevice && !options.compareMetadata)
    return;
  QStringList patterns;
  for (const std::string& pattern : options.excludedNames)
    patterns << QString::fromStdString(pattern);
  // Once any option differs, Exclude, TimeShift and the booleans are written even when they are at
  // their defaults.
  store.setValue(QLatin1String(kExclude), patterns);
  // ModifyWindow alone is left out when automatic, and LoadOptions reads its absence back as
  // automatic. It is stored as a number and read back through its text.
  if (times.Window() != TimeRule::kAutomatic)
    store.setValue(QLatin1String(kModifyWindow), static_cast<qlonglong>(times.Window()));
  QStringList hours;
  for (int hour : times.Shifts()) hours << QString::number(hour);
  store.setValue(QLatin1String(kTimeShift), hours);
  store.setValue(QLatin1String(kUnicodeNames), options.names.unicodeForms);
  store.setValue(QLatin1String(kIgnoreCase), options.names.ignoreCase);
  store.setValue(QLatin1String(kOneFileSystem), options.oneFileSystem);
  // Inverted, as in LoadOptions: true is written when reads go through the cache.
  store.setValue(QLatin1String(kCached), !options.copyFromDevice);
  // Only compareMetadata is written; LoadOptions sets noDereference from the same value.
  store.setValue(QLatin1String(kMetadata), options.compareMetadata ? 1 : 0);
}

// A missing or non-numeric value makes toInt fail, and it reads as 0, the same as off.
int ReadInt(const QSettings& store, const char* name) {
  bool ok = false;
  const int value = store.value(QLatin1String(name)).toInt(&ok);
  return ok ? value : 0;
}

// Reads back what WritePath wrote: a byte array as its bytes, text as its UTF-8 encoding. A
// missing key, or a value of any other type, gives the empty path.
std::string ReadPath(const QSettings& store, const char* name) {
  const QVariant value = store.value(QLatin1String(name));
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  if (value.typeId() == QMetaType::QString) return value.toString().toUtf8().toStdString();
  return {};
}

// A stored yes-or-no value: what was read when it still says `on`, else 1 or 0.
int StoredValue(const std::optional<int>& read, bool on) {
  // A stored VTYPE of 5 with the folder mode still chosen writes 5 again; with the single-file
  // mode chosen it writes 0. With no stored value left (reset by FollowChoices) it writes 1 or 0.
  if (read && (*read != 0) == on) return *read;
  return on ? 1 : 0;
}

void WritePath(QSettings& store, const char* name, const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  const QString text = QString::fromUtf8(bytes);
  // QString::fromUtf8 replaces each invalid sequence with U+FFFD, so only valid UTF-8 encodes back
  // to the same bytes. A path holding a lone 0xff byte fails this test and is stored as a byte
  // array.
  if (text.toUtf8() == bytes)
    store.setValue(QLatin1String(name), text);
  else
    store.setValue(QLatin1String(name), bytes);
}

}  // namespace

Settings::Settings(QString applicationName) : applicationName_(std::move(applicationName)) {}

void Settings::Load(VerifyState& state) {
  const QSettings store = Store(applicationName_);
  // A missing or unreadable VTYPE or CHKD reads as 0 and is kept as 0, so after Load both stored
  // values hold a number.
  const int mode = ReadInt(store, "VTYPE");
  const int checkData = ReadInt(store, "CHKD");
  // Any non-zero VTYPE means the folder mode: 1 and 5 both do.
  state.mode = mode != 0 ? Mode::Folder : Mode::SingleFile;
  state.checkData = checkData != 0;
  storedMode_ = mode;
  storedCheckData_ = checkData;
  state.folder1 = ReadPath(store, "FDR1");
  state.folder2 = ReadPath(store, "FDR2");
  state.file1 = ReadPath(store, "FILE1");
  state.file2 = ReadPath(store, "FILE2");
  goOnPastLimit_ = store.value(QLatin1String(kGoOnPastLimit)).toBool();
  // The run's options are read last, from the same store handle.
  LoadOptions(store, state);
}

bool Settings::Save(const VerifyState& state) const {
  QSettings store = Store(applicationName_);
  // Each key is written on every call, so a value the user never touched is written back as it was
  // read, with the mode and Check Data passed through StoredValue.
  store.setValue(QStringLiteral("VTYPE"), StoredValue(storedMode_, state.mode == Mode::Folder));
  store.setValue(QStringLiteral("CHKD"), StoredValue(storedCheckData_, state.checkData));
  WritePath(store, "FDR1", state.folder1);
  WritePath(store, "FDR2", state.folder2);
  WritePath(store, "FILE1", state.file1);
  WritePath(store, "FILE2", state.file2);
  store.setValue(QLatin1String(kGoOnPastLimit), goOnPastLimit_);
  SaveOptions(store, state);
  // sync writes now rather than when the handle is destroyed, so status() reports a failure of
  // this write, such as a store that cannot be written.
  store.sync();
  return store.status() == QSettings::NoError;
}

void Settings::FollowChoices(ui::MainWindow& window) {
  // Each connection has the window as its context, so it ends when the window is destroyed. Once a
  // stored value is reset, StoredValue writes a plain 1 or 0 for that choice.
  QObject::connect(&window, &ui::MainWindow::ModeChosen, &window, [this] { storedMode_.reset(); });
  QObject::connect(&window, &ui::MainWindow::CheckDataChosen, &window,
                   [this] { storedCheckData_.reset(); });
  window.SetGoOnPastLimit(goOnPastLimit_);
  QObject::connect(&window, &ui::MainWindow::GoOnPastLimitChosen, &window,
                   [this](bool goOn) { goOnPastLimit_ = goOn; });
}

}  // namespace kelvara::app
