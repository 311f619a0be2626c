// What the window tests compare the window's reports with: kelvara-verify's own, run on the
// same trees, and a saved file's bytes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace kelvara::test {

// The report with each line's time (HH:MM:SS) made one, so that two runs can be compared.
inline QByteArray Timeless(QByteArray report) {
  static const QRegularExpression time(QStringLiteral("(^|\n)\\d\\d:\\d\\d:\\d\\d  "));
  QString text = QString::fromLatin1(report);
  text.replace(time, QStringLiteral("\\1hh:mm:ss  "));
  return text.toLatin1();
}

// What kelvara-verify writes on standard output for `arguments`.
inline QByteArray Terminal(const QStringList& arguments) {
  QProcess verify;
  verify.start(QStringLiteral(KELVARA_VERIFY), arguments);
  if (!verify.waitForFinished(60000)) return "kelvara-verify did not finish";
  return verify.readAllStandardOutput();
}

inline QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not written)");
}

}  // namespace kelvara::test
