// The desktop's notification of a run's end.
#include "DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "DisplayName.h"

namespace kelvara::ui {

void NotifyDesktop(const QString& summary, const QString& first, const QString& second) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // Servers may read the body as markup: a name's "<" or "&" is shown, not obeyed.
  const QString body = first.toHtmlEscaped() + QLatin1Char('\n') + second.toHtmlEscaped();
  call << DisplayName() << uint(0) << QStringLiteral("kelvara") << summary << body << QStringList()
       << QVariantMap() << int(-1);
  bus.send(call);
}

}  // namespace kelvara::ui
