// The share of the bytes compared.
#include "report/ProgressShare.h"

namespace kelvara {

int ProgressPercent(double compared, double total) {
  if (!(total > 0.0)) return 100;
  const double percent = compared / total * 100.0;
  if (!(percent >= 0.0)) return 0;  // NaN too
  if (percent >= 100.0) return 100;
  return static_cast<int>(percent);
}

}  // namespace kelvara
