// The walks over a pair of folder trees: the structure pass (MISSING, EXTRA and the status
// check of every common file) and the data pass (the data check of every common file).
// Both pass over the entries that state.excludedNames names, and everything beneath them.
#pragma once

#include <string>

namespace kelvara {

class WindowPort;
struct VerifyState;

// Lists `path1` and looks each entry up under `path2`. Forward (reverse false): `path1` is
// in the first tree; absent entries are MISSING, common files get the status check and
// common folders are walked in both directions. Reverse: `path1` is in the second tree;
// absent entries are EXTRA and nothing is descended. Returns at once on a stop. Worker thread.
void CompareTree(VerifyState& state, WindowPort& port, const std::string& path1,
                 const std::string& path2, bool reverse);

// Walks the first tree `path1` through the folders that `path2` also holds and reports
// every common file whose data differ. Returns at once on a stop. Worker thread.
void CompareTreeData(VerifyState& state, WindowPort& port, const std::string& path1,
                     const std::string& path2);

}  // namespace kelvara
