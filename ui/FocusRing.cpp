// The focus ring of a text box.
#include "FocusRing.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QPalette>

#include "Contrast.h"

namespace kelvara::ui {

QColor FocusColor(const QPalette& palette) {
  return ReadableOn(palette.color(QPalette::Highlight), palette.color(QPalette::Window),
                    kVisibleContrast);
}

void PaintFocusRing(QFrame& box, const QEvent& event) {
  if (event.type() != QEvent::Paint || !box.hasFocus()) return;
  // A box whose frame width is zero still gets a ring one pixel wide.
  const int width = qMax(1, box.frameWidth());
  QPainter painter(&box);
  QPen pen(FocusColor(box.palette()), width);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the rectangle's edge, so the rectangle moves in by half the pen width on
  // every side; with a width of 3, the stroke covers exactly the box's outer 3 pixels.
  const qreal half = width / 2.0;
  painter.drawRect(QRectF(box.rect()).adjusted(half, half, -half, -half));
}

}  // namespace kelvara::ui
