// The six choices that the program keeps between runs: the mode (VTYPE), Check Data
// (CHKD) and the four paths (FDR1, FDR2, FILE1, FILE2), in the per-user store
// $XDG_CONFIG_HOME/TW-Kelvara/<application name>.conf; and beside them, in the group
// [Window], the window's own choices (GoOnPastLimit: a run goes on past the status box's
// limit), and in [Options] the run's options (Tools > Options...: Exclude, ModifyWindow,
// TimeShift, UnicodeNames, IgnoreCase, OneFileSystem, Cached; and Metadata, the main
// window's "Modes, owners, links"), there only while one of them differs from its default.
#pragma once

#include <optional>

#include <QString>

namespace kelvara {
struct VerifyState;
}
namespace kelvara::ui {
class MainWindow;
}

namespace kelvara::app {

class Settings {
 public:
  // The store of the program called `applicationName` (the executable's file name).
  explicit Settings(QString applicationName);

  // Reads the six values, and the run's options, into `state`; a value that is missing or cannot be
  // read leaves its default (0, or the empty path). A store that cannot be parsed is read as far as
  // it can. Keeps the two stored values that the mode and Check Data were read from.
  void Load(VerifyState& state);
  // Writes all six values, changed or not, and the run's options. Returns false when the store
  // could not be written; the program goes on and ends normally either way.
  bool Save(const VerifyState& state) const;

  // Gives `window` its own choices as read, and forgets a stored value whenever its user
  // makes its choice again (a mode button, the Check Data box), keeping the window's own
  // choices as they are made. The window must not outlive the settings. Window thread.
  void FollowChoices(ui::MainWindow& window);

 private:
  QString applicationName_;
  // The stored values the mode and Check Data were read from (VTYPE, CHKD). The store
  // counts any non-zero value as on, and one the program would not write itself (a VTYPE
  // of 5) goes back as it came while its choice still means the same and no one has made
  // the choice again. Window thread only.
  std::optional<int> storedMode_;
  std::optional<int> storedCheckData_;
  bool goOnPastLimit_ = false;
};

}  // namespace kelvara::app
