// The progress bar.
#include "ProgressBar.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QStyleOptionProgressBar>
#include <QTimerEvent>

namespace kelvara::ui {
namespace {

// The bar as screen readers see it: a progress bar with a value, or busy with none.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(ProgressBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  // Gives screen readers the value interface; every other kind goes to the widget's default.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = Bar()->Busy();
    return state;
  }
  // A value of 42 reads "42%"; while busy there is no value text.
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Value) return QAccessibleWidget::text(kind);
    return Bar()->Busy() ? QString() : QString::number(Bar()->value()) + QLatin1Char('%');
  }
  QVariant currentValue() const override { return Bar()->Busy() ? 0 : Bar()->value(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return Bar()->Busy() ? 0 : Bar()->maximum(); }
  QVariant minimumValue() const override { return Bar()->Busy() ? 0 : Bar()->minimum(); }
  QVariant minimumStepSize() const override { return 0; }

 private:
  ProgressBar* Bar() const { return static_cast<ProgressBar*>(widget()); }
};

// Qt calls this with the class name of each object that needs an accessible interface; returning
// null leaves other classes to Qt.
QAccessibleInterface* BarAccessible(const QString& key, QObject* object) {
  if (key != QLatin1String(ProgressBar::staticMetaObject.className())) return nullptr;
  return new ProgressAccessible(static_cast<ProgressBar*>(object));
}

}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
  // A function-local static: the first bar constructed installs the factory, and later ones do
  // not.
  static const bool installed = [] {
    QAccessible::installFactory(BarAccessible);
    return true;
  }();
  (void)installed;
}

void ProgressBar::SetPosition(int position) {
  position = qBound(minimum(), position, maximum());
  if (position != position_) {
    position_ = position;
    update();
  }
  // No report while busy, when value() already matches, or while a deferred report waits; that one
  // reads position_ when it fires, so it carries the newest position.
  if (busy_ || position_ == value() || reportTimer_ != 0) return;
  // A bar never reported counts as due; with the last report 100 ms ago, the timer waits 150 ms.
  const qint64 since = lastReport_.isValid() ? lastReport_.elapsed() : kReportInterval;
  if (since >= kReportInterval)
    Report();
  else
    reportTimer_ = startTimer(static_cast<int>(kReportInterval - since));
}

void ProgressBar::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // Only the busy state is marked as changed; screen readers read it back through state().
  // Clearing it reports no value at once: the next SetPosition does.
  QAccessible::State changed;
  changed.busy = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

void ProgressBar::Report() {
  lastReport_.start();
  // QProgressBar tells screen readers of every change of its value.
  setValue(position_);
}

void ProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  QProgressBar::initStyleOption(option);
  // The drawn progress is position_, not value(), so the bar moves every step while the reported
  // value lags.
  option->progress = position_;
}

void ProgressBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() != reportTimer_) {
    QProgressBar::timerEvent(event);
    return;
  }
  killTimer(reportTimer_);
  reportTimer_ = 0;
  // The bar may have turned busy, or gone back to the reported position, while the timer ran.
  if (!busy_ && position_ != value()) Report();
}

}  // namespace kelvara::ui
