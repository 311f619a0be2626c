// The two passes over a pair of folder trees, each a forward walk (ForwardWalk.h) made by
// its own class: StructurePass and DataPass.
#include "walk/TreePasses.h"

#include <random>

#include "report/VerifyState.h"
#include "walk/DataPass.h"
#include "walk/FolderPair.h"
#include "walk/StructurePass.h"

namespace kelvara {

void CompareTree(VerifyState& state, WindowPort& port, const std::string& path1,
                 const std::string& path2, bool reverse) {
  StructurePass pass(state, port);
  if (reverse) {
    pass.ReverseTops(path1, path2);
    return;
  }
  state.foldersInError.clear();  // a new run
  state.otherKinds.clear();
  state.copiesReported.Clear();
  state.topPair.reset();
  state.namesKey = std::random_device{}();
  state.namesKey = state.namesKey << 32 ^ std::random_device{}();
  state.metadataNotCompared.clear();
  pass.Run(path1, path2);
}

void CompareTreeData(VerifyState& state, WindowPort& port, const std::string& path1,
                     const std::string& path2) {
  DataPass(state, port).Run(path1, path2);
}

}  // namespace kelvara
