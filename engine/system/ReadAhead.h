// Reads one file ahead of its comparison on a thread of its own, in large pieces, so that a
// file read past the page cache keeps its device busy while the other file is read and
// compared: each direct read waits for the device, and one at a time, issued between
// comparisons, leaves the device idle for the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "system/Platform.h"

namespace kelvara {

class ReadAhead {
 public:
  // Reads `count` bytes, or fewer only at the file's end, into `buffer`: the count, or -1
  // on a read error. Called on the reading thread only, one piece after the other.
  using Fill = std::function<long(char* buffer, std::size_t count)>;

  // Pieces read and not yet compared at most: one being compared, the others read ahead.
  static constexpr int kPieces = 3;

  // Starts reading pieces of `piece` bytes into `space` (kPieces pieces, each aligned as
  // `fill` needs) on a new thread that `platform` starts; where none can be started, Next
  // reads each piece itself when it is due. Worker thread.
  ReadAhead(Platform& platform, char* space, std::size_t piece, Fill fill);
  // Ends the reading once the piece in hand is read, and joins the thread. Worker thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next `count` bytes of the file (a divisor of the piece size) in *data, valid until
  // the next call: the count, fewer only where the file ends (0 after its end), or -1 on a
  // read error. The same pieces of the file as reads of `count` bytes one after the
  // other would give. Worker thread.
  long Next(std::size_t count, const char** data);

 private:
  void ReaderLoop();
  // Reads piece `piece` into its place; false when it ends the file (or failed).
  bool ReadPiece(std::uint64_t piece);
  char* Place(std::uint64_t piece) const { return space_ + piece % kPieces * piece_; }

  char* const space_;
  const std::size_t piece_;
  Fill fill_;
  // The length Fill gave each place's piece, set before filled_ says the piece is there.
  std::atomic<long> lengths_[kPieces] = {};
  std::atomic<std::uint64_t> filled_{0};    // pieces read
  std::atomic<std::uint64_t> released_{0};  // pieces compared, whose places may be read into
  std::atomic<bool> quit_{false};
  std::thread reader_;

  // The worker's place in the file: the piece in hand and how much of it was handed out.
  std::uint64_t current_ = 0;
  std::size_t handed_ = 0;
};

}  // namespace kelvara
