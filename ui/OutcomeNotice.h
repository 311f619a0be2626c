// How the end of a run is announced to screen readers: a notification that appears with the
// outcome's words ("Differences found", "Both sides match") when the status box takes the
// outcome's colour, and goes when the log is cleared. The toolkit has no announcement of
// its own to send; the appearing of a notification is what screen readers speak unasked.
// It draws nothing: the status box's colour is what sighted users see.
#pragma once

#include <QWidget>

namespace kelvara::ui {

class OutcomeNotice : public QWidget {
  Q_OBJECT

 public:
  explicit OutcomeNotice(QWidget* parent);

  // Shows `text` as a new notification (again when it is already showing); empty `text`
  // hides it. Window thread.
  void Announce(const QString& text);
};

}  // namespace kelvara::ui
