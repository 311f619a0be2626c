// The counts of where the copy's bytes came from.
#include "DeviceReads.h"

namespace kelvara {

// Gives each reason a fixed name. The switch has no default, so the trailing "unknown" covers a
// value that is none of the listed reasons.
std::string_view UnprovenName(Unproven reason) {
  switch (reason) {
    case Unproven::PagesInUse:
      return "pages-in-use";
    case Unproven::FuseServerCache:
      return "fuse-server-cache";
    case Unproven::DeviceNotReadable:
      return "device-not-readable";
    case Unproven::Network:
      return "network";
    case Unproven::FileSystemCache:
      return "file-system-cache";
    case Unproven::ResidencyUnknown:
      return "residency-unknown";
    case Unproven::CachedOnRequest:
      return "cached-on-request";
  }
  return "unknown";
}

// Adds the counts of every reason, with no single count singled out.
std::uint64_t DeviceReadFigures::UnprovenTotal() const {
  std::uint64_t total = 0;
  for (std::uint64_t count : unproven) total += count;
  return total;
}

// Each counter is loaded on its own, so figures taken while counting goes on need not come from
// one moment.
DeviceReadFigures DeviceReadCounts::Figures() const {
  DeviceReadFigures figures;
  figures.proven = proven.load();
  figures.memory = memory.load();
  for (std::size_t reason = 0; reason < kUnprovenReasons; ++reason)
    figures.unproven[reason] = unproven[reason].load();
  return figures;
}

void DeviceReadCounts::Clear() {
  proven.store(0);
  memory.store(0);
  for (auto& count : unproven) count.store(0);
}

}  // namespace kelvara
