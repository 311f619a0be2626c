// Text colours that read on their background, by the contrast ratio of the Web Content
// Accessibility Guidelines: (L1 + 0.05) / (L2 + 0.05) of the two relative luminances, from
// 1 (the same) to 21 (black on white). 4.5 is the least for body text.
#pragma once

#include <QColor>

namespace kelvara::ui {

inline constexpr double kReadableContrast = 4.5;

// The relative luminance of `color`, 0 (black) to 1 (white).
double RelativeLuminance(const QColor& color);

// The contrast ratio of two colours, 1 to 21, the same whichever is given first.
double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast of a control's shape (a check box's or a radio button's frame)
// against what lies around it.
inline constexpr double kVisibleContrast = 3.0;

// `color` when it reaches `minimum` on `background`; otherwise the same hue made darker on
// a light background or lighter on a dark one, just far enough to reach it (or as far as it
// goes: black or white).
QColor ReadableOn(const QColor& color, const QColor& background,
                  double minimum = kReadableContrast);

}  // namespace kelvara::ui
