// Reads of a drive from its start, several in flight.
#include "system/DriveReader.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "system/FileSystems.h"

namespace kelvara {
namespace {

// The last piece is read in whole alignment units: a drive's length is a multiple of its
// logical block, and the bytes past the length asked for are not handed out.
std::size_t RoundUp(std::size_t length) {
  return (length + kDirectAlignmentAtMost - 1) / kDirectAlignmentAtMost * kDirectAlignmentAtMost;
}

// Reads `count` bytes at `offset`, fewer only where the drive ends: the count, or -1 with
// errno set. Asks in whole alignment units, as direct reads need; `buffer` has the room.
long ReadWhole(Platform& platform, int fd, char* buffer, std::size_t count, std::int64_t offset) {
  const std::size_t asked = RoundUp(count);
  std::size_t filled = 0;
  while (filled < count) {
    const long n = platform.ReadAt(fd, buffer + filled, asked - filled,
                                   offset + static_cast<std::int64_t>(filled));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    filled += static_cast<std::size_t>(n);
  }
  return static_cast<long>(std::min(filled, count));
}

}  // namespace

unsigned DriveReader::DepthFor(Platform& platform, std::uint64_t device) {
  const std::string text = platform.BlockDeviceFact(device, "queue/nr_requests");
  unsigned long depth = 0;
  try {
    depth = text.empty() ? 0 : std::stoul(text);
  } catch (const std::exception&) {
    depth = 0;
  }
  return static_cast<unsigned>(std::clamp<unsigned long>(depth, 2, kMostInFlight));
}

void DriveReader::AlignedDelete::operator()(char* buffer) const {
  ::operator delete[](buffer, std::align_val_t{kDirectAlignmentAtMost});
}

DriveReader::DriveReader(Platform& platform, int fd, std::int64_t length, unsigned depth)
    : platform_(platform),
      fd_(fd),
      length_(length),
      depth_(std::max<unsigned>(depth, ReadAhead::kPieces)),
      space_(static_cast<char*>(
          ::operator new[](depth_* kPiece, std::align_val_t{kDirectAlignmentAtMost}))),
      slots_(depth_) {
  int err = 0;
  ring_ = platform.OpenReadRing(depth_, &err);
  if (ring_) {
    for (std::uint64_t piece = 0; piece < depth_; ++piece)
      if (!Queue(piece)) break;
    if (queued_ > 0 && ring_->Submit() != 0) {
      // Nothing was handed to the kernel: the pieces are read on a thread instead.
      ring_.reset();
      queued_ = 0;
    } else {
      return;
    }
  }
  ahead_.emplace(platform, space_.get(), kPiece, [this](char* buffer, std::size_t count) {
    const std::size_t want = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length_ - aheadAt_, 0, static_cast<std::int64_t>(count)));
    const long got = ReadWhole(platform_, fd_, buffer, want, aheadAt_);
    if (got < 0) {
      errorAt_ = aheadAt_;
      error_ = errno;
      return -1L;
    }
    aheadAt_ += got;
    return got;
  });
}

DriveReader::~DriveReader() {
  if (!ring_) return;
  // The kernel writes into the slots until each read in flight ends.
  std::uint64_t inFlight = 0;
  for (const Slot& slot : slots_) inFlight += slot.offset >= 0 && !slot.done ? 1 : 0;
  while (inFlight > 0) {
    std::uint64_t tag;
    int result;
    const int got = ring_->Reap(1000000000, &tag, &result);
    if (got < 0) break;
    if (got == 1) --inFlight;
  }
}

std::size_t DriveReader::LengthOf(std::uint64_t piece) const {
  const std::int64_t from = static_cast<std::int64_t>(piece * kPiece);
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(length_ - from, 0, static_cast<std::int64_t>(kPiece)));
}

bool DriveReader::Queue(std::uint64_t piece) {
  const std::size_t length = LengthOf(piece);
  Slot& slot = slots_[piece % depth_];
  slot.offset = -1;
  if (length == 0) return false;
  const unsigned asked = static_cast<unsigned>(RoundUp(length));
  slot = Slot{static_cast<std::int64_t>(piece * kPiece), 0, false};
  if (ring_->QueueReadAt(fd_, Place(piece), asked, slot.offset, piece) != 0) {
    slot.offset = -1;
    return false;
  }
  ++queued_;
  return true;
}

long DriveReader::Fail(std::int64_t offset, int error) {
  errorAt_ = offset;
  error_ = error;
  return -1;
}

long DriveReader::Next(const char** data) {
  // The thread's failure is told once ReadAhead hands it over.
  if (ahead_) return ahead_->Next(kPiece, data);
  if (error_ != 0) return -1;
  const std::size_t length = LengthOf(next_);
  if (length == 0) return 0;
  // The place of the piece handed out before is free again: the next piece beyond the
  // ones in flight goes into it.
  if (next_ > 0 && Queue(next_ - 1 + depth_)) ring_->Submit();
  Slot& slot = slots_[next_ % depth_];
  if (slot.offset < 0) {
    // The read could not be queued: it is made here.
    const std::int64_t offset = static_cast<std::int64_t>(next_ * kPiece);
    const long got = ReadWhole(platform_, fd_, Place(next_), length, offset);
    if (got < 0) return Fail(offset, errno);
    slot = Slot{offset, got, true};
  }
  while (!slot.done) {
    std::uint64_t tag;
    int result;
    const int got = ring_->Reap(1000000000, &tag, &result);
    if (got < 0) return Fail(slot.offset, -got);
    if (got == 0) continue;
    Slot& ended = slots_[tag % depth_];
    ended.result = result;
    ended.done = true;
  }
  if (slot.result < 0) return Fail(slot.offset, static_cast<int>(-slot.result));
  // A read that ended short (a drive that reads in pieces) is read on here.
  long got = std::min<long>(slot.result, static_cast<long>(length));
  if (got < static_cast<long>(length)) {
    const long rest =
        ReadWhole(platform_, fd_, Place(next_) + got, length - got, slot.offset + got);
    if (rest < 0) return Fail(slot.offset + got, errno);
    got += rest;
  }
  *data = Place(next_);
  ++next_;
  return got;
}

}  // namespace kelvara
