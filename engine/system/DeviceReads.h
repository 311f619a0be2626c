// What a run knows of where the copy's bytes came from: each file of the second path whose
// data was read counts once, as proven read from its drive, as held in memory by its file
// system (which has no drive), or as not proven, with the reason.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvara {

// Why a read of a copy's file is not proven to come from its drive.
enum class Unproven {
  // Pages of the file, or of the device below its FUSE server, stayed in memory after they
  // were written back and dropped: another process holds them mapped or locked.
  PagesInUse,
  // A FUSE server with no device or image below it whose cache could be dropped: what it
  // keeps, and where, is its own business.
  FuseServerCache,
  // The device below a FUSE server could not be opened to drop its pages: reading the
  // device node takes root or the disk group.
  DeviceNotReadable,
  // A network file system: the server's memory and disks are out of reach.
  Network,
  // A file system with a cache of its own besides the page cache, which no call can count or
  // empty: zfs, squashfs and erofs for every file; btrfs, ext4 and f2fs for a file whose
  // data is kept inline in their metadata or compressed (FIEMAP's DATA_INLINE, ENCODED).
  FileSystemCache,
  // The kernel could not tell which pages of the file are in memory.
  ResidencyUnknown,
  // Read through the page cache, as the run was asked to (--cached).
  CachedOnRequest,
  // What stands below the file system could not be followed down to a drive: a loop
  // device's image that cannot be opened, a stack of devices deeper than is followed, the
  // file of an overlay's layer that serves the file not found for certain.
  LayerUnknown,
};
inline constexpr std::size_t kUnprovenReasons = 8;

// The reason as reports name it: "pages-in-use", "fuse-server-cache", ...
std::string_view UnprovenName(Unproven reason);

// What the closing words of a run say of files whose read was not proven for `reason`:
// why, and what the user can do.
struct UnprovenAdvice {
  const char* why;
  const char* whatToDo;
};
UnprovenAdvice AdviceFor(Unproven reason);

// The counts as they stood when read.
struct DeviceReadFigures {
  std::uint64_t proven = 0;
  std::uint64_t memory = 0;
  std::array<std::uint64_t, kUnprovenReasons> unproven{};  // by reason, in Unproven's order
  // Whether the data check read small files many at once through the kernel's io_uring
  // (InFlightReads.h), rather than one at a time on its two threads.
  bool readsInFlight = false;

  std::uint64_t UnprovenTotal() const;
  bool operator==(const DeviceReadFigures&) const = default;
};

// What the readying of one file of the copy counted (ChunkChecks.h: ReadyCopy), so that a
// file whose read is made again, once the kernel gave up the first, is counted once.
struct CopyCount {
  enum class Kind : unsigned char { None, Proven, Memory, Unproven };
  Kind kind = Kind::None;
  Unproven reason = Unproven::CachedOnRequest;  // with Kind::Unproven
};

// The counts of a run, added to by the data checks of either thread.
struct DeviceReadCounts {
  std::atomic<std::uint64_t> proven{0};
  std::atomic<std::uint64_t> memory{0};
  std::array<std::atomic<std::uint64_t>, kUnprovenReasons> unproven{};
  std::atomic<bool> readsInFlight{false};

  void AddUnproven(Unproven reason) {
    unproven[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
  }
  // Counts `count` once more, or takes it back (`by` -1).
  void Add(const CopyCount& count, int by = 1);
  DeviceReadFigures Figures() const;
  // Zeroes every count; at the start of a run.
  void Clear();
};

}  // namespace kelvara
