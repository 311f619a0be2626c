// The outcome's notification.
#include "OutcomeNotice.h"

#include <QAccessibleWidget>

namespace kelvara::ui {
namespace {

QAccessibleInterface* NoticeAccessible(const QString& key, QObject* object) {
  if (key != QLatin1String(OutcomeNotice::staticMetaObject.className())) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

OutcomeNotice::OutcomeNotice(QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(NoticeAccessible);
    return true;
  }();
  (void)installed;
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(1, 1);
  hide();
}

void OutcomeNotice::Announce(const QString& text) {
  // Hidden first, so that the same words after a new run are shown, and so spoken, again.
  hide();
  setAccessibleName(text);
  if (!text.isEmpty()) show();
}

}  // namespace kelvara::ui
