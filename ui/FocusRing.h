// The focus ring of a text box: the desktop style draws none around a scrolling text box,
// so a keyboard user could not tell that the status box or the help text has the focus.
#pragma once

#include <QColor>

class QEvent;
class QFrame;
class QPalette;

namespace kelvara::ui {

// The colour of a focus ring on `palette`'s window: the desktop's highlight colour, moved
// just far enough to stand out from the window by kVisibleContrast (a dark theme's
// highlight may not).
QColor FocusColor(const QPalette& palette);

// Call from the box's event() after its own handling of `event`: after a paint of the box
// with the focus, draws its frame again in FocusColor.
void PaintFocusRing(QFrame& box, const QEvent& event);

}  // namespace kelvara::ui
