// The lines that open the status box when a run goes by options other than the defaults
// (Tools > Options...): one for each rule it used, in the report's words, so that a report
// on show says how it was made. They are the window's own: kelvara-verify writes none, and
// Save Report saves the report as kelvara-verify writes it.
#pragma once

#include <QStringList>

namespace kelvara {
struct RunOptions;
}

namespace kelvara::ui {

// None for the defaults. The cache rule counts only with Check Data, which alone reads data.
QStringList RunOptionLines(const RunOptions& options);

}  // namespace kelvara::ui
