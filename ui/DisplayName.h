// The name the program shows its users in every window title. The executable's name
// ("kelvara") names the settings store and the window class, never a window.
#pragma once

#include <QString>

namespace kelvara::ui {

inline QString DisplayName() {
  return QStringLiteral("Kelvara");
}

}  // namespace kelvara::ui
