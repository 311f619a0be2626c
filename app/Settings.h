// The choices that the program keeps between runs: the mode (VTYPE), Check Data (CHKD), the
// four paths (FDR1, FDR2, FILE1, FILE2) and Compare permissions, owners and links
// (METADATA, 0 or 1), in the per-user store
// $XDG_CONFIG_HOME/TW-Kelvara/<application name>.conf.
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

  // Reads the seven values into `state`; a value that is missing or cannot be read leaves its
  // default (0, or the empty path). A store that cannot be parsed is read as far as it can.
  // Keeps the two stored values that the mode and Check Data were read from.
  void Load(VerifyState& state);
  // Writes all seven values, changed or not. Returns false when the store could not be
  // written; the program goes on and ends normally either way.
  bool Save(const VerifyState& state) const;

  // Forgets a stored value whenever `window`'s user makes its choice again (a mode button,
  // the Check Data box). The window must not outlive the settings. Window thread.
  void FollowChoices(ui::MainWindow& window);

 private:
  QString applicationName_;
  // The stored values the mode and Check Data were read from (VTYPE, CHKD). The store
  // counts any non-zero value as on, and one the program would not write itself (a VTYPE
  // of 5) goes back as it came while its choice still means the same and no one has made
  // the choice again. Window thread only.
  std::optional<int> storedMode_;
  std::optional<int> storedCheckData_;
};

}  // namespace kelvara::app
