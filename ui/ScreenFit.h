// Keeps a window laid out by hand on its screen: at a large scale or with a large font a
// layout in dialog units can outgrow a small screen, and then the window's scrolling box
// gives up the space that is missing.
#pragma once

#include <QSize>

class QWidget;

namespace kelvara::ui {

// Fits the fixed-size `window` into the available area of its screen, less a title bar.
// When it is larger, `stretch` (one of its children, a box that scrolls) shrinks by what is
// missing, down to a few lines; the controls below it move up with its bottom edge, and
// those that reach as far right as it does narrow or move left with its right edge. Window thread,
// after the window's controls are placed, before it shows.
void FitToScreen(QWidget& window, QWidget& stretch);

// The same for an `available` size given by the caller.
void FitInto(QWidget& window, QWidget& stretch, QSize available);

// `size` made no larger than the available area of `window`'s screen, less a title bar;
// for windows that lay themselves out.
QSize BoundedByScreen(const QWidget& window, QSize size);

}  // namespace kelvara::ui
