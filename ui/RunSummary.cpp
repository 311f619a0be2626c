// The window's summary of a run.
#include "RunSummary.h"

#include <QLocale>

namespace kelvara::ui {
namespace {

QString Counted(std::uint64_t count, const char* one, const char* many) {
  // The English locale makes the separators commas whatever the system locale is: 48210 gives
  // "48,210". Only a count of exactly 1 is singular, so 0 gives "0 files".
  return QLocale(QLocale::English).toString(qulonglong(count)) + QLatin1Char(' ') +
         QLatin1String(count == 1 ? one : many);
}

// M:SS, or H:MM:SS from an hour on.
QString Duration(std::int64_t milliseconds) {
  // Truncated to whole seconds: 59999 ms gives "0:59", 61000 gives "1:01", 3600000 gives
  // "1:00:00".
  const std::int64_t seconds = milliseconds / 1000;
  const QLatin1Char zero('0');
  if (seconds < 3600)
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, zero)
      .arg(seconds % 60, 2, 10, zero);
}

// "<verb> 3 files in 2 folders[, 1.0 KiB of data], in 0:01."
QString Figures(const char* verb, const RunFigures& figures) {
  QString compared =
      QLatin1String(verb) + QLatin1Char(' ') + Counted(figures.files, "file", "files");
  if (figures.folders > 0)
    compared += QStringLiteral(" in ") + Counted(figures.folders, "folder", "folders");
  // With one decimal and IEC units: 1024 bytes gives "1.0 KiB".
  if (figures.dataCompared)
    compared += QStringLiteral(", ") +
                QLocale(QLocale::English)
                    .formattedDataSize(qint64(figures.bytes), 1, QLocale::DataSizeIecFormat) +
                QStringLiteral(" of data");
  return compared + QStringLiteral(", in ") + Duration(figures.milliseconds) + QLatin1Char('.');
}

}  // namespace

QString RecordSummary(const RunFigures& figures) {
  return Figures("Recorded", figures);
}

QStringList RunSummary(const RunFigures& figures) {
  QStringList lines{Figures("Compared", figures)};
  if (figures.reads) {
    QString reads = QStringLiteral("Files of path 2 read from the drive: %1 proven, %2 not proven")
                        .arg(figures.reads->proven)
                        .arg(figures.reads->UnprovenTotal());
    // The in-memory clause is added only when it is not zero.
    if (figures.reads->memory > 0)
      reads += QStringLiteral(", %1 in memory").arg(figures.reads->memory);
    lines << reads + QLatin1Char('.');
  }
  return lines;
}

}  // namespace kelvara::ui
