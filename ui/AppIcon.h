// The program's icon, two sheets and a check mark, at every size it is drawn in.
#pragma once

#include <QIcon>

namespace kelvara::ui {

QIcon AppIcon();

}  // namespace kelvara::ui
