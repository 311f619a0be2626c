// Reads a drive (a block device opened for direct reads) from its start, in order, with
// several large reads in flight at once through the kernel's queue of reads (ReadRing.h):
// a USB stick or an SD card reads at its own speed only when its queue is kept full.
// Where the kernel has no such queue, the pieces are read one after the other on a thread
// of their own (ReadAhead.h). Every read goes through the Platform layer, so that a test
// can fail any of them at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "system/Platform.h"
#include "system/ReadAhead.h"
#include "system/ReadRing.h"

namespace kelvara {

class DriveReader {
 public:
  // The size of one read: large enough for a drive to stream, a multiple of every
  // alignment that direct reads ask.
  static constexpr std::size_t kPiece = 4 * 1024 * 1024;
  // Reads in flight at most, whatever the drive's queue allows.
  static constexpr unsigned kMostInFlight = 8;

  // How many reads to keep in flight on the drive `device` (FileStatus::specialDevice): its
  // queue's depth as the kernel gives it (queue/nr_requests), from 2 to kMostInFlight.
  static unsigned DepthFor(Platform& platform, std::uint64_t device);

  // Reads `length` bytes of `fd` from offset 0, `depth` reads in flight. Worker thread.
  DriveReader(Platform& platform, int fd, std::int64_t length, unsigned depth);
  ~DriveReader();
  DriveReader(const DriveReader&) = delete;
  DriveReader& operator=(const DriveReader&) = delete;

  // The next piece of the drive, in order, in *data (aligned for direct reads), valid until
  // the next call: its length (kPiece, less only for the last), 0 after `length`, or -1 on a
  // read error, which ErrorOffset and Error then tell. Worker thread.
  long Next(const char** data);

  // Where the read that failed started, and its errno value; or where the drive ended
  // before `length` (Error 0).
  std::int64_t ErrorOffset() const { return errorAt_; }
  int Error() const { return error_; }
  // Whether the reads went through the kernel's queue, several in flight.
  bool InFlight() const { return ring_ != nullptr; }

 private:
  struct Slot {
    std::int64_t offset = -1;  // -1: no read queued
    long result = 0;           // bytes read, or a negated errno value
    bool done = false;
  };
  // Queues the read of piece `piece` into its slot, if it lies before `length_`.
  bool Queue(std::uint64_t piece);
  std::size_t LengthOf(std::uint64_t piece) const;
  char* Place(std::uint64_t piece) const { return space_.get() + (piece % depth_) * kPiece; }
  long Fail(std::int64_t offset, int error);

  struct AlignedDelete {
    void operator()(char* buffer) const;
  };

  Platform& platform_;
  const int fd_;
  const std::int64_t length_;
  const unsigned depth_;
  std::unique_ptr<char[], AlignedDelete> space_;
  std::unique_ptr<ReadRing> ring_;
  std::vector<Slot> slots_;
  std::uint64_t next_ = 0;    // the piece that Next hands out next
  std::uint64_t queued_ = 0;  // pieces queued so far
  // Without the kernel's queue: the pieces read one after the other on a thread.
  std::optional<ReadAhead> ahead_;
  std::int64_t aheadAt_ = 0;  // the offset that the thread reads next
  std::int64_t errorAt_ = -1;
  int error_ = 0;
};

}  // namespace kelvara
