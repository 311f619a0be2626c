// Windows kept within their screen.
#include "ScreenFit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace kelvara::ui {
namespace {

// The room a window has: its screen's available area, less a title bar that the window
// manager adds around it.
QSize Available(const QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
  return screen->availableGeometry().size() - QSize(0, titleBar);
}

}  // namespace

void FitInto(QWidget& window, QWidget& stretch, QSize available) {
  const QFontMetrics metrics(stretch.font());
  const QRect box = stretch.geometry();
  // A scrolling box of fewer than three lines or twenty characters is no use any more.
  const int dx = qBound(0, window.width() - available.width(),
                        qMax(0, box.width() - 20 * metrics.averageCharWidth()));
  const int dy = qBound(0, window.height() - available.height(),
                        qMax(0, box.height() - 3 * metrics.lineSpacing()));
  if (dx == 0 && dy == 0) return;
  for (QObject* child : window.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow()) continue;
    QRect at = widget->geometry();
    // What ends level with the box or beyond it narrows with it when it begins in the
    // box's left half (the menu bar, a path box), and moves left when it begins further
    // right (a button in the right corner). What lies below the box moves up.
    if (at.right() >= box.right()) {
      if (at.left() <= box.center().x())
        at.setRight(at.right() - dx);
      else
        at.translate(-dx, 0);
    }
    if (widget == &stretch)
      at.setBottom(at.bottom() - dy);
    else if (at.top() > box.bottom())
      at.translate(0, -dy);
    widget->setGeometry(at);
  }
  window.setFixedSize(window.width() - dx, window.height() - dy);
}

void FitToScreen(QWidget& window, QWidget& stretch) {
  FitInto(window, stretch, Available(window));
}

QSize BoundedByScreen(const QWidget& window, QSize size) {
  return size.boundedTo(Available(window));
}

}  // namespace kelvara::ui
