// The About box: the icon, the product line, the makers' line and the notice.
#pragma once

#include <QBrush>
#include <QDialog>

namespace kelvara::ui {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  // The colour of editable text boxes, taken once when the program starts; the notice box
  // is painted in it although it is read-only.
  static void SetWindowBrush(const QBrush& brush);
  static QBrush WindowBrush();
};

}  // namespace kelvara::ui
