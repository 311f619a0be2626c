// The Kelvara window.
#include <cstdio>
#include <cstdlib>

#include "KelvaraApp.h"

namespace {

// Whether a window can be shown at all; without a display Qt would abort.
bool HaveDisplay() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fputs(
        "kelvara: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
        "start it on a desktop, or use kelvara-verify in a terminal\n",
        stderr);
    return 1;
  }
  kelvara::app::KelvaraApp app(argc, argv);
  app.InitInstance();
  return app.ExitInstance();
}
