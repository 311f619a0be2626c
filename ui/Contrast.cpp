// Contrast of text colours against their background.
#include "Contrast.h"

#include <cmath>

namespace kelvara::ui {
namespace {

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(const QColor& color) {
  const QColor rgb = color.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& color, const QColor& background, double minimum) {
  if (ContrastRatio(color, background) >= minimum) return color;
  // Black reaches more than 4.5 on any background of luminance above 0.175, white on any
  // below it; the lightness moves towards the one that reads better.
  const bool darken = ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background);
  const QColor hsl = color.toHsl();
  QColor moved = hsl;
  for (int step = 1; step <= 100; ++step) {
    const double lightness = darken ? hsl.lightnessF() * (1.0 - step / 100.0)
                                    : hsl.lightnessF() + (1.0 - hsl.lightnessF()) * step / 100.0;
    // Judged as it is drawn, in 8 bits a channel.
    moved = QColor(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness).rgb());
    if (ContrastRatio(moved, background) >= minimum) break;
  }
  return moved;
}

}  // namespace kelvara::ui
