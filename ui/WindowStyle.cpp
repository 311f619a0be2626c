// The main window's style.
#include "WindowStyle.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include "Contrast.h"
#include "FocusRing.h"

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

namespace {

// Draws a one-pixel frame just inside `rect` in `color`, each pixel in full.
void DrawFrame(QPainter* painter, const QRect& rect, const QColor& color) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(color, 1.0));
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

}  // namespace

void WindowStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  if (element == CE_ProgressBarGroove) {
    // The empty part of the bar may be barely darker than the window (a dark theme's base
    // colour): its frame shows how long the bar is.
    QProxyStyle::drawControl(element, option, painter, widget);
    DrawFrame(painter, option->rect, FrameColor(option->palette.color(QPalette::Window)));
    return;
  }
  const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
  if (element == CE_ProgressBarContents && bar) {
    // The filled part in the highlight's shade that stands out from the empty part.
    QStyleOptionProgressBar filled = *bar;
    filled.palette.setColor(QPalette::Highlight,
                            ReadableOn(option->palette.color(QPalette::Highlight),
                                       option->palette.color(QPalette::Base), kVisibleContrast));
    QProxyStyle::drawControl(element, &filled, painter, widget);
    return;
  }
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
  if (element == PE_FrameFocusRect) {
    // Around a mark's label, when the keyboard moved the focus there, as the desktop's
    // style draws it, but in a colour that stands out from the window.
    if (option->state & State_KeyboardFocusChange)
      DrawFrame(painter, option->rect, FocusColor(option->palette));
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  // A push button's and a path box's outline shows the focus: drawn again over the
  // desktop's, which takes a shade of the highlight that may not stand out.
  if ((element == PE_PanelButtonCommand || element == PE_FrameLineEdit) &&
      (option->state & State_HasFocus) && (option->state & State_Enabled)) {
    DrawFrame(painter, option->rect, FocusColor(option->palette));
    return;
  }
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
