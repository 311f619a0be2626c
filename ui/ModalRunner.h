// How the windows run their modal boxes, with a seam for tests: a test queues what the next
// boxes answer, and they answer at once instead of waiting for a user.
#pragma once

#include <functional>

#include <QStringList>

class QDialog;

namespace kelvara::ui {

class ModalRunner {
 public:
  // What a queued answer does with the box instead of a user: it may fill in the box
  // (select a folder, a file) and returns the box's result.
  using Action = std::function<int(QDialog&)>;

  // Runs `dialog` modally and returns its result (QDialog::Accepted or Rejected; for a
  // QMessageBox, the button pressed). With an answer queued, the box is never shown: its
  // window title is recorded and the oldest queued action gives the result. Window thread.
  static int Exec(QDialog& dialog);

  // Tests: queue the result of the next box, or an action that answers it.
  static void SetNextAnswer(int result);
  static void SetNextAction(Action action);
  // Tests: the titles of the boxes answered ahead, oldest first; empties the record.
  static QStringList TakeShown();
  // Tests: forget queued answers and the record.
  static void Reset();
  // Tests: answers still queued (a box that should have come did not).
  static int Pending();
  // Tests: with `strict`, a box that finds no answer queued is not shown either: it is
  // rejected at once and its title recorded as unexpected, so no test ever waits on one.
  static void SetStrict(bool strict);
  // Tests: the titles of the boxes that came unanswered; empties the record.
  static QStringList TakeUnexpected();

 private:
  // Shows `dialog` for real; when it closes, the window that was active gets the keyboard
  // back, with the focus where it was.
  static int RunModal(QDialog& dialog);
};

}  // namespace kelvara::ui
