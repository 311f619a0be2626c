// The lines that say a run's options.
#include "RunOptionLines.h"

#include "report/VerifyState.h"

namespace kelvara::ui {
namespace {

// "a", "a or b", "a, b or c".
QString Either(const QStringList& items) {
  // An empty list gives an empty text, and one item gives itself.
  if (items.size() < 2) return items.join(QString());
  // {"a", "b", "c"} gives "a, b" + " or " + "c".
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
         items.last();
}

}  // namespace

QStringList RunOptionLines(const RunOptions& options) {
  QStringList lines;
  if (!options.excludedNames.empty()) {
    QStringList patterns;
    for (const std::string& pattern : options.excludedNames)
      patterns << QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    lines << QStringLiteral("Passed over: files and folders whose names match %1.")
                 .arg(Either(patterns));
  }
  // A window of 0 gets its own wording; the automatic window gets no line.
  const std::int64_t window = options.modifiedTimes.Window();
  if (window == 0)
    lines << QStringLiteral("Modified times count as the same only when they are exactly so.");
  else if (window != TimeRule::kAutomatic)
    lines << QStringLiteral("Modified times at most %1 second%2 apart count as the same.")
                 .arg(window)
                 .arg(window == 1 ? "" : "s");
  const std::vector<int>& shifts = options.modifiedTimes.Shifts();
  if (!shifts.empty()) {
    QStringList hours;
    for (int hour : shifts) hours << QString::number(hour);
    lines << QStringLiteral("Modified times %1 hour%2 apart count as the same.")
                 .arg(Either(hours))
                 .arg(shifts.size() == 1 && shifts.front() == 1 ? "" : "s");
  }
  if (options.names.unicodeForms)
    lines << QStringLiteral("Names that are the same in Unicode NFC are one entry.");
  if (options.names.ignoreCase)
    lines << QStringLiteral("Names that differ only in case are one entry.");
  if (options.oneFileSystem)
    lines << QStringLiteral(
        "Folders on another file system than their path's top folder are not walked.");
  // The cache line appears only with Check Data and only when data are not copied from the device.
  if (options.checkData && !options.copyFromDevice)
    lines << QStringLiteral(
        "The second path's data are read through the cache, not from its "
        "drive.");
  return lines;
}

}  // namespace kelvara::ui
