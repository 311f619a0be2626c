// Modal boxes, shown for real or answered ahead by a test.
#include "ModalRunner.h"

#include <deque>

#include <QDialog>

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

}  // namespace

int ModalRunner::Exec(QDialog& dialog) {
  Queue& queue = TheQueue();
  if (queue.actions.empty()) {
    if (!queue.strict) return dialog.exec();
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
