// The progress bar.
#include "ProgressBar.h"

#include <QStyleOptionProgressBar>
#include <QTimerEvent>

namespace kelvara::ui {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {}

void ProgressBar::SetPosition(int position) {
  position = qBound(minimum(), position, maximum());
  if (position != position_) {
    position_ = position;
    update();
  }
  if (position_ == value() || reportTimer_ != 0) return;
  const qint64 since = lastReport_.isValid() ? lastReport_.elapsed() : kReportInterval;
  if (since >= kReportInterval)
    Report();
  else
    reportTimer_ = startTimer(static_cast<int>(kReportInterval - since));
}

void ProgressBar::Report() {
  lastReport_.start();
  // QProgressBar tells screen readers of every change of its value.
  setValue(position_);
}

void ProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  QProgressBar::initStyleOption(option);
  option->progress = position_;
}

void ProgressBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() != reportTimer_) {
    QProgressBar::timerEvent(event);
    return;
  }
  killTimer(reportTimer_);
  reportTimer_ = 0;
  if (position_ != value()) Report();
}

}  // namespace kelvara::ui
