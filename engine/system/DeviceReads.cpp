// The counts of where the copy's bytes came from.
#include "system/DeviceReads.h"

namespace kelvara {

// Each of the eight enumerators has its own name, so the fallback below is reached only by a value
// cast in from outside them.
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
    case Unproven::LayerUnknown:
      return "layer-unknown";
  }
  return "unknown";
}

// Returns a pair of static strings, the why and the what-to-do, that the caller does not own or
// free.
UnprovenAdvice AdviceFor(Unproven reason) {
  switch (reason) {
    case Unproven::PagesInUse:
      return {"pages stayed in memory when dropped: another program has them mapped or locked",
              "close the programs that have them open, or reconnect the drive, and verify again"};
    case Unproven::FuseServerCache:
      return {"its FUSE server reads storage that cannot be reached from here",
              "mount the drive with a kernel file system, or reconnect it, and verify again"};
    case Unproven::DeviceNotReadable:
      return {"the device below its FUSE server cannot be opened to empty its cache",
              "run with the rights to read the device (root, or the disk group), or reconnect "
              "the drive and verify again"};
    case Unproven::Network:
      return {"it is a network file system, whose server keeps its own memory",
              "verify on the server itself"};
    case Unproven::FileSystemCache:
      return {
          "its file system keeps a cache of its own (zfs, squashfs, erofs; btrfs, ext4 and "
          "f2fs for data kept inline or compressed)",
          "unmount and mount the file system again (zfs: export and import the pool), or "
          "restart, and verify again"};
    case Unproven::ResidencyUnknown:
      return {"the system could not tell whether their pages were in memory",
              "run as their owner or as root (on Linux 6.5 or later), or reconnect the drive "
              "and verify again"};
    case Unproven::LayerUnknown:
      return {
          "what lies below its file system (a loop device's image, stacked devices, an "
          "overlay's layer) could not be followed down to a drive",
          "verify the layer's own files, or the image's file system, where they lie"};
    case Unproven::CachedOnRequest:
      // CachedOnRequest leaves the switch on purpose and takes the shared answer below, as does
      // any value outside the enumerators.
      break;
  }
  return {"they were read through the page cache, as asked", "leave out --cached"};
}

// Sums the per-reason counts of every reason, CachedOnRequest included, into one number of files
// not proven.
std::uint64_t DeviceReadFigures::UnprovenTotal() const {
  std::uint64_t total = 0;
  for (std::uint64_t count : unproven) total += count;
  return total;
}

// Kind::None returns before any counter is chosen, so a file whose readying counted nothing is
// neither added nor taken back.
void DeviceReadCounts::Add(const CopyCount& count, int by) {
  std::atomic<std::uint64_t>* counter = nullptr;
  switch (count.kind) {
    case CopyCount::Kind::None:
      return;
    case CopyCount::Kind::Proven:
      counter = &proven;
      break;
    case CopyCount::Kind::Memory:
      counter = &memory;
      break;
    case CopyCount::Kind::Unproven:
      // The reason's enumerator position is its index: PagesInUse goes to unproven[0],
      // LayerUnknown to unproven[7], within kUnprovenReasons.
      counter = &unproven[static_cast<std::size_t>(count.reason)];
      break;
  }
  // `by` -1 becomes 2^64-1, and unsigned addition wraps, so fetch_add takes one away: a count of 3
  // becomes 2. Relaxed order suffices because only the totals are read.
  counter->fetch_add(static_cast<std::uint64_t>(static_cast<std::int64_t>(by)),
                     std::memory_order_relaxed);
}

// Each counter is loaded on its own, so figures read while either thread still adds may mix counts
// from slightly different moments.
DeviceReadFigures DeviceReadCounts::Figures() const {
  DeviceReadFigures figures;
  figures.proven = proven.load();
  figures.memory = memory.load();
  figures.readsInFlight = readsInFlight.load();
  for (std::size_t reason = 0; reason < kUnprovenReasons; ++reason)
    figures.unproven[reason] = unproven[reason].load();
  return figures;
}

void DeviceReadCounts::Clear() {
  proven.store(0);
  memory.store(0);
  // The io_uring flag is reset with the counts, so a run that falls back to single reads does not
  // report the previous run's mode.
  readsInFlight.store(false);
  for (auto& count : unproven) count.store(0);
}

}  // namespace kelvara
