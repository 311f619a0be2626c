// The main window's style.
#include "WindowStyle.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include "Contrast.h"

namespace kelvara::ui {

WindowStyle::WindowStyle(QObject* parent) : QProxyStyle() {
  setParent(parent);
}

int WindowStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_MenuBar_AltKeyNavigation:
      return 1;
    case SH_UnderlineShortcut:
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

void WindowStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  if (element == CE_MenuBarItem && widget && widget->hasFocus() &&
      (option->state & State_Selected)) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      QStyleOptionMenuItem reached = *item;
      reached.state |= State_Sunken;
      QProxyStyle::drawControl(element, &reached, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

QColor WindowStyle::FrameColor(const QColor& window) {
  // The frame that the desktop's style draws is the window's colour a little darker.
  return ReadableOn(window.darker(140), window, kVisibleContrast);
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
  const QColor window = option->palette.color(QPalette::Window);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
  // A round frame is smoothed; a little wider, its pixels keep the colour in full.
  painter->setPen(QPen(FrameColor(window), element == PE_IndicatorRadioButton ? 1.5 : 1.0));
  painter->setBrush(Qt::NoBrush);
  const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  if (element == PE_IndicatorCheckBox)
    painter->drawRect(box);
  else
    painter->drawEllipse(box);
  painter->restore();
}

}  // namespace kelvara::ui
