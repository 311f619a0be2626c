// The program's icon from the images compiled into it.
#include "AppIcon.h"

namespace kelvara::ui {

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 256})
    icon.addFile(QStringLiteral(":/icons/kelvara-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace kelvara::ui
