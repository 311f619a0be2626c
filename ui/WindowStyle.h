// The desktop's own widget style with what keyboard and low-vision users of the main window
// need on top: the menu bar is reached by Alt alone, which highlights its first title, and
// its access keys (Alt+F, Alt+H) work without being drawn, so its titles read exactly
// "File" and "Help"; and the frame of a
// check box or radio button stands out from the window around it on any desktop colours,
// where the desktop's own frame may not (a dark theme draws it barely darker than the
// window); so do the focus ring of a push button, a path box or a mark's label, and the
// frame of the progress bar's empty part.
#pragma once

#include <QProxyStyle>

namespace kelvara::ui {

class WindowStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Over the application's style; `parent` owns it. Set it on the widgets that need it.
  explicit WindowStyle(QObject* parent);

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  // A menu title that the keys have reached (Alt, F10, the arrows) is drawn highlighted,
  // as under the mouse: the desktop's style shows none until its menu is open.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;

  // The colour of a check box's or radio button's frame on `window`: the desktop's frame
  // colour (a shade of `window`) moved just far enough to reach kVisibleContrast.
  static QColor FrameColor(const QColor& window);
};

}  // namespace kelvara::ui
