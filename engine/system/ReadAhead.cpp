// A file read ahead of its comparison on a thread of its own.
#include "system/ReadAhead.h"

#include <algorithm>
#include <system_error>

namespace kelvara {

ReadAhead::ReadAhead(Platform& platform, char* space, std::size_t piece, Fill fill)
    : space_(space), piece_(piece), fill_(std::move(fill)) {
  try {
    reader_ = platform.StartJoinableThread([this] { ReaderLoop(); });
  } catch (const std::system_error&) {
    // Next reads each piece when it is due.
  }
}

ReadAhead::~ReadAhead() {
  if (!reader_.joinable()) return;
  quit_.store(true, std::memory_order_seq_cst);
  // A new count wakes a reader that waits for a place.
  released_.fetch_add(1, std::memory_order_seq_cst);
  released_.notify_one();
  reader_.join();
}

bool ReadAhead::ReadPiece(std::uint64_t piece) {
  const long length = fill_(Place(piece), piece_);
  lengths_[piece % kPieces].store(length, std::memory_order_relaxed);
  filled_.store(piece + 1, std::memory_order_release);
  filled_.notify_one();
  return length == static_cast<long>(piece_);
}

void ReadAhead::ReaderLoop() {
  for (std::uint64_t piece = 0;; ++piece) {
    for (;;) {
      const std::uint64_t released = released_.load(std::memory_order_acquire);
      if (quit_.load(std::memory_order_seq_cst)) return;
      if (piece < released + kPieces) break;
      released_.wait(released);
    }
    if (!ReadPiece(piece)) return;
  }
}

long ReadAhead::Next(std::size_t count, const char** data) {
  for (;;) {
    for (std::uint64_t filled; (filled = filled_.load(std::memory_order_acquire)) <= current_;) {
      if (reader_.joinable())
        filled_.wait(filled);
      else
        ReadPiece(current_);
    }
    const long length = lengths_[current_ % kPieces].load(std::memory_order_relaxed);
    if (length < 0) return -1;
    const std::size_t have = static_cast<std::size_t>(length);
    // A short piece is the file's last: what is left of it, then nothing.
    if (handed_ < piece_ || have < piece_) {
      const std::size_t n = have > handed_ ? std::min(count, have - handed_) : 0;
      *data = Place(current_) + handed_;
      handed_ += n;
      return static_cast<long>(n);
    }
    // The piece is used up: its place may be read into again.
    ++current_;
    handed_ = 0;
    released_.store(current_, std::memory_order_release);
    released_.notify_one();
  }
}

}  // namespace kelvara
