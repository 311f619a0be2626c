// The focus ring of a text box.
#include "FocusRing.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>

namespace kelvara::ui {

void PaintFocusRing(QFrame& box, const QEvent& event) {
  if (event.type() != QEvent::Paint || !box.hasFocus()) return;
  const int width = qMax(1, box.frameWidth());
  QPainter painter(&box);
  QPen pen(box.palette().color(QPalette::Highlight), width);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const qreal half = width / 2.0;
  painter.drawRect(QRectF(box.rect()).adjusted(half, half, -half, -half));
}

}  // namespace kelvara::ui
