// Acting on a finding's path.
#include "FindingActions.h"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include "PathText.h"

namespace kelvara::ui {
namespace {

// lstat judges a symbolic link by itself, not by its target; folder is written only when the path
// exists.
bool Exists(const std::string& path, bool* folder) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  *folder = S_ISDIR(status.st_mode);
  return true;
}

// The folder above `path`: "/" for a top, "." for a relative name without one.
std::string Parent(const std::string& path) {
  // "/a/b" gives "/a", "/a" gives "/", and "b" gives ".".
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void OpenFolder(const std::string& folder) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {FileUrl(folder)});
}

}  // namespace

QString FileUrl(const std::string& path) {
  return QStringLiteral("file://") +
         QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/"));
}

void ShowInFolder(const std::string& path) {
  bool folder = false;
  std::string shown = path;
  bool exists = Exists(shown, &folder);
  // The search climbs to the nearest existing ancestor, for example "/x/gone/f" gives "/x" when
  // only "/x" exists; it stops at "/" or "." whether or not those exist.
  while (!exists && shown != "/" && shown != ".") {
    shown = Parent(shown);
    exists = Exists(shown, &folder);
  }
  // Only an existing path is selected with ShowItems; otherwise the nearest existing folder is
  // opened with ShowFolders.
  const bool item = shown == path && exists;
  // The folder that xdg-open opens: the one that holds the item, or the nearest one.
  const std::string opened = item ? Parent(path) : shown;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenFolder(opened);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"),
      item ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
  call << QStringList{FileUrl(shown)} << QString();
  // The call does not block; the watcher is parented to qApp, and on an error it falls back to
  // xdg-open on the folder captured by value.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                   [opened](QDBusPendingCallWatcher* done) {
                     if (done->isError()) OpenFolder(opened);
                     done->deleteLater();
                   });
}

void CopyPath(const std::string& path) {
  auto* data = new QMimeData;
  data->setText(PathDisplay(PathText(path)));
  // The clipboard holds the path twice: as text in its display form and as a URL whose bytes are
  // exact.
  data->setUrls({QUrl(FileUrl(path), QUrl::StrictMode)});
  QApplication::clipboard()->setMimeData(data);
}

}  // namespace kelvara::ui
