// What a run on the engine's worker thread needs of the process: descriptors enough for
// deep trees, and a platform whose worker wakes the main thread as it ends.
#pragma once

#include <functional>

#include "Platform.h"

namespace kelvara::cli {

// Deep trees hold two open descriptors per level, so allow as many as the system lets us.
void RaiseOpenFileLimit();

// The real platform, but a worker that ends wakes the main thread, so that a short run
// does not wait out the rest of a progress tick.
class WakingPlatform : public Platform {
 public:
  void StartThread(std::function<void()> body) override;
};

}  // namespace kelvara::cli
