// Tools > Options...: the rules a run goes by beyond the main window's own choices, as
// kelvara-verify takes them on its command line: names passed over (-x), when modified
// times count as the same (--modify-window, --time-shift), which spellings of a name are one
// entry (--unicode-names, --ignore-case), staying on each tree's file system
// (--one-file-system) and, with Check Data, reading the second path through the cache
// (--cached). OK takes what the boxes hold only when all of it can be used; a value that
// cannot is refused with the reason shown in the dialog, and the focus goes to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

#include "report/RunRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kelvara {
struct RunOptions;
}

namespace kelvara::ui {

class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the options of `options`.
  explicit OptionsDialog(const RunOptions& options, QWidget* parent = nullptr);

  // OK: reads the boxes; closes as accepted when all can be used, else shows why and stays.
  void accept() override;
  // What OK took, into `options` (the rules above only). After an accepted close.
  void ApplyTo(RunOptions& options) const;
  // Why the last OK was refused; empty when it was not.
  QString Refusal() const;

 private:
  void Show(const RunOptions& options);
  // Why the boxes cannot be used, or ""; reads them into the members below when they can.
  // `focus` gets the box at fault.
  std::string Read(QWidget** focus);

  QPlainTextEdit* exclusions_ = nullptr;
  QLineEdit* modifyWindow_ = nullptr;
  QLineEdit* timeShifts_ = nullptr;
  QCheckBox* unicodeNames_ = nullptr;
  QCheckBox* ignoreCase_ = nullptr;
  QCheckBox* oneFileSystem_ = nullptr;
  QCheckBox* cached_ = nullptr;
  QLabel* refusal_ = nullptr;

  std::vector<std::string> patterns_;
  TimeRule times_;
};

}  // namespace kelvara::ui
