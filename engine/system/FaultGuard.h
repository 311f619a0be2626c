// Comparing memory that maps files another program may cut short meanwhile. Touching a
// mapped page that lies past its file's new end raises SIGBUS; inside a guarded comparison
// that ends the comparison instead of the process.
#pragma once

#include <cstddef>

namespace kelvara {

// Compares `size` bytes at `a` and `b` as memcmp does; either range may lie in a file
// mapping. Returns 0 when they are equal and non-zero when they differ or when touching
// them raised SIGBUS, which sets *faulted. Any thread. The first call installs the process's
// SIGBUS handler; every SIGBUS that is not a guarded comparison's own goes on to the
// handler that was there before, and with none, ends the process as it would have.
int CompareGuarded(const char* a, const char* b, std::size_t size, bool* faulted);

}  // namespace kelvara
