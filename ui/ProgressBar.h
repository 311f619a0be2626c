// The main window's progress bar. It is drawn at every position the window gives it (a
// step every 50 ms while the structure is compared), but tells screen readers its value at
// most a few times a second: the newest position, once the last report is old enough.
// While the run cannot say how far it has come (names, sizes and times being compared) it
// is busy: screen readers are told so and given no value, while the bar goes on stepping.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>

namespace kelvara::ui {

class ProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  // The least time between two reports of the value to screen readers.
  static constexpr int kReportInterval = 250;  // ms

  explicit ProgressBar(QWidget* parent);

  // Draws the bar at `position` (clamped to its range) at once. The value that screen
  // readers read, value(), follows: at once when the last report is older than
  // kReportInterval, otherwise when it is; not while the bar is busy. Window thread.
  void SetPosition(int position);
  // The position drawn.
  int Position() const { return position_; }

  // Whether the bar is busy: screen readers hear the busy state and read no value (their
  // range and value are all 0); the positions drawn meanwhile are never reported, the next
  // one after it is. Window thread.
  void SetBusy(bool busy);
  bool Busy() const { return busy_; }

 protected:
  void initStyleOption(QStyleOptionProgressBar* option) const override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void Report();

  int position_ = 0;
  bool busy_ = false;
  QElapsedTimer lastReport_;
  int reportTimer_ = 0;  // a deferred report is waiting; 0 when none
};

}  // namespace kelvara::ui
