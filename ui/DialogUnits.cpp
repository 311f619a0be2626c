// Dialog units from the font's metrics.
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

namespace kelvara::ui {
namespace {

// a * b / c rounded to the nearest integer.
int MulDiv(int a, int b, int c) {
  long long product = static_cast<long long>(a) * b;
  return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  // The average width of the 52 letters, rounded, as the dialog manager measures it.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  baseX_ = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
  baseY_ = metrics.height();
  if (baseX_ < 1) baseX_ = 1;
  if (baseY_ < 1) baseY_ = 1;
}

DialogUnits::DialogUnits(QWidget& window) : DialogUnits((window.ensurePolished(), window.font())) {}

int DialogUnits::X(int units) const {
  return MulDiv(units, baseX_, 4);
}

int DialogUnits::Y(int units) const {
  return MulDiv(units, baseY_, 8);
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
  const int left = X(x), top = Y(y);
  return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

}  // namespace kelvara::ui
