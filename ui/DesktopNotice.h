// The desktop's notification that a run has ended, for a user whose window is behind
// another: org.freedesktop.Notifications on the session bus, with the outcome's words and
// the two paths. Sent without waiting for an answer; without a session bus or a service
// that takes it, nothing is shown and nothing fails.
#pragma once

#include <QString>

namespace kelvara::ui {

// Asks the desktop to show `summary` with the two paths, one to a line, as the body. The
// paths are text to show, never markup. Window thread.
void NotifyDesktop(const QString& summary, const QString& first, const QString& second);

}  // namespace kelvara::ui
