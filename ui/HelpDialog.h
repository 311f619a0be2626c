// The Help window: the built-in help document in a read-only rich-text box, and OK.
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

namespace kelvara::ui {

// A fixed-size modal box laid out in dialog units of its font. Each one streams the whole
// help document into its text box from the beginning when it is made, so every opening
// shows all of it. The main window opens it as `HelpDialog dialog; ModalRunner::Exec(dialog);`
// (window thread).
class HelpDialog : public QDialog {
  Q_OBJECT

 public:
  explicit HelpDialog(QWidget* parent = nullptr);

 private:
  QPushButton* ok_;
  QTextEdit* text_;
};

}  // namespace kelvara::ui
