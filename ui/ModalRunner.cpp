// Modal boxes, shown for real or answered ahead by a test.
#include "ModalRunner.h"

#include <deque>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace kelvara::ui {
namespace {

// Window thread only, like every box.
struct Queue {
  std::deque<ModalRunner::Action> actions;
  QStringList shown;
  bool strict = false;
  QStringList unexpected;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Gives the keyboard back to `window` and `focus` after a box over them has closed. The
// desktop does not always do it: with a screen reader's bridge on, a file dialog closed
// with its completer open left the window drawn as active while the keys and the screen
// reader found no active window and no focus. Once now and once more when the closing has
// settled (the completer's popup goes after the box).
void GiveBack(const QPointer<QWidget>& window, const QPointer<QWidget>& focus) {
  if (!window || !window->isVisible()) return;
  window->activateWindow();
  QWidget* target = focus && focus->isEnabled() && focus->isVisible() && focus->window() == window
                        ? focus.data()
                        : window->focusWidget();
  if (!target) return;
  target->setFocus(Qt::ActiveWindowFocusReason);
  if (QApplication::focusWidget() == target) {
    // Screen readers learn of the focus from this event; the toolkit sends none when the
    // focus widget of the window has not changed while the box was open.
    QAccessibleEvent focused(target, QAccessible::Focus);
    QAccessible::updateAccessibility(&focused);
  }
}

}  // namespace

int ModalRunner::RunModal(QDialog& dialog) {
  const QPointer<QWidget> window = QApplication::activeWindow();
  const QPointer<QWidget> focus = QApplication::focusWidget();
  const int result = dialog.exec();
  GiveBack(window, focus);
  QTimer::singleShot(0, window.data() ? static_cast<QObject*>(window.data()) : qApp,
                     [window, focus] { GiveBack(window, focus); });
  return result;
}

int ModalRunner::Exec(QDialog& dialog) {
  Queue& queue = TheQueue();
  if (queue.actions.empty()) {
    if (!queue.strict) return RunModal(dialog);
    queue.unexpected << dialog.windowTitle();
    return QDialog::Rejected;
  }
  Action action = std::move(queue.actions.front());
  queue.actions.pop_front();
  queue.shown << dialog.windowTitle();
  return action(dialog);
}

void ModalRunner::SetNextAnswer(int result) {
  SetNextAction([result](QDialog&) { return result; });
}

void ModalRunner::SetNextAction(Action action) {
  TheQueue().actions.push_back(std::move(action));
}

QStringList ModalRunner::TakeShown() {
  QStringList shown;
  shown.swap(TheQueue().shown);
  return shown;
}

void ModalRunner::Reset() {
  TheQueue().actions.clear();
  TheQueue().shown.clear();
  TheQueue().unexpected.clear();
}

void ModalRunner::SetStrict(bool strict) {
  TheQueue().strict = strict;
}

QStringList ModalRunner::TakeUnexpected() {
  QStringList unexpected;
  unexpected.swap(TheQueue().unexpected);
  return unexpected;
}

int ModalRunner::Pending() {
  return static_cast<int>(TheQueue().actions.size());
}

}  // namespace kelvara::ui
