// The six choices that the program keeps between runs: the mode (VTYPE), Check Data
// (CHKD) and the four paths (FDR1, FDR2, FILE1, FILE2), in the per-user store
// $XDG_CONFIG_HOME/TW-Kelvara/<application name>.conf.
#pragma once

#include <QString>

namespace kelvara {
struct VerifyState;
}

namespace kelvara::app {

class Settings {
 public:
  // The store of the program called `applicationName` (the executable's file name).
  explicit Settings(QString applicationName);

  // Reads the six values into `state`; a value that is missing or cannot be read leaves its
  // default (0, or the empty path). A store that cannot be parsed is read as far as it can.
  void Load(VerifyState& state) const;
  // Writes all six values, changed or not. Returns false when the store could not be
  // written; the program goes on and ends normally either way.
  bool Save(const VerifyState& state) const;

 private:
  QString applicationName_;
};

}  // namespace kelvara::app
