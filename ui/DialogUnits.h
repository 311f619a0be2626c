// Dialog units: the window layouts are given in units of the dialog font, a quarter of its
// average character width across and an eighth of its height down, so that they scale
// with the desktop's font.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace kelvara::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  // The units of `window`'s font as it will be shown: a style sheet's font is applied
  // first, so that the layout grows with it.
  explicit DialogUnits(QWidget& window);

  int X(int units) const;  // horizontal units to pixels
  int Y(int units) const;  // vertical units to pixels
  // A rectangle at (x, y) of w x h units; each edge is converted on its own, as dialog
  // templates are, so neighbouring controls meet exactly.
  QRect Rect(int x, int y, int w, int h) const;

 private:
  int baseX_;  // average character width, pixels
  int baseY_;  // character height, pixels
};

}  // namespace kelvara::ui
