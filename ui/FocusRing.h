// The focus ring of a text box: the desktop style draws none around a scrolling text box,
// so a keyboard user could not tell that the status box or the help text has the focus.
#pragma once

class QEvent;
class QFrame;

namespace kelvara::ui {

// Call from the box's event() after its own handling of `event`: after a paint of the box
// with the focus, draws its frame again in the desktop's highlight colour.
void PaintFocusRing(QFrame& box, const QEvent& event);

}  // namespace kelvara::ui
