// Paths from Qt's text back to the file system's bytes.
#include "PathBytes.h"

#include <QFile>
#include <QStringList>

namespace kelvara::ui {
namespace {

// The entry of `folder` that Qt shows as `name`, or its plain encoding when none does.
std::string EntryBytes(const std::string& folder, const QString& name, Platform& platform) {
  PlatformListing listing(platform);
  if (platform.OpenListing(kCurrentFolder, folder.c_str(), listing.Out()) == 0) {
    FolderEntry entry;
    while (platform.NextEntry(listing.Get(), &entry) > 0) {
      if (QFile::decodeName(entry.name) == name) return entry.name;
    }
  }
  return QFile::encodeName(name).toStdString();
}

}  // namespace

std::string PathBytes(const QString& path, Platform& platform) {
  if (!path.contains(QChar::ReplacementCharacter)) return QFile::encodeName(path).toStdString();
  const QStringList names = path.split(QLatin1Char('/'));
  std::string bytes;
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (i > 0) bytes += '/';
    const QString& name = names[i];
    if (name.contains(QChar::ReplacementCharacter))
      bytes += EntryBytes(bytes.empty() ? std::string(".") : bytes, name, platform);
    else
      bytes += QFile::encodeName(name).toStdString();
  }
  return bytes;
}

}  // namespace kelvara::ui
