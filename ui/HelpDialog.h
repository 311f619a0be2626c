// The Help window: the built-in help document in a read-only rich-text box, and OK.
#pragma once

#include <QDialog>

#include "HelpStream.h"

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

  // The transfer that filled the text: its position reaches its total once the whole
  // document, the terminating zero byte included, has been delivered.
  const HelpStream& Stream() const { return stream_; }

 private:
  QPushButton* ok_;
  QTextEdit* text_;
  HelpStream stream_;  // the document's transfer into text_
};

}  // namespace kelvara::ui
