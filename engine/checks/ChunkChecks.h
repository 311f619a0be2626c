// The pieces of a data check that both of its read paths share: a file read in chunks,
// the comparison of two chunks, and the readying of the copy's file for its read, with the
// count of whether that read is proven to come from the drive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "checks/FileChecks.h"

namespace kelvara {

struct VerifyState;

// The data checks of two threads may add at once.
inline void AddTo(std::atomic<double>& counter, double amount) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// One open file being read in chunks.
struct Reader {
  int fd;
  std::int64_t size;      // as its status said when it was opened
  std::int64_t read = 0;  // bytes delivered so far
  CopyRead way = CopyRead::Cached;

  // Reads until `count` bytes or the end of the file into `buffer`. A short read past the
  // size the file had when opened is taken as its end, which spares a last read per file;
  // a short read before that point (a file that shrank, a file system that reads in
  // pieces) reads on until the system says the end. A direct read that ends short off the
  // alignment cannot be followed by another: the rest is read through the cache.
  // The count, or -1 on a read error.
  long Fill(Platform& platform, char* buffer, std::size_t count);
};

// Where the blocks at `a` and `b`, `size` bytes that are known to differ, first differ.
std::int64_t FirstDifference(const char* a, const char* b, std::size_t size);
// The same for blocks that may lie in file mappings: halves compared under the guard until
// one byte is left. -1 when touching them faults.
std::int64_t FirstMappedDifference(const char* a, const char* b, std::size_t size);

// Readies the open file `fd` of the second path for its data check, as the state asks, and
// counts whether its read is proven to come from the drive, into `*counted` too when given.
// `status`: the file's, when known; its device decides. `openedDirect`: the file was opened
// for direct reads already, as its device was known to read (FileSystems::KnownCopyDevice);
// it is left so, or turned back where its own device reads otherwise. Either thread.
CopyRead ReadyCopy(VerifyState& state, int fd, const FileStatus* status,
                   CopyCount* counted = nullptr, bool openedDirect = false);

// What a comparison of contents found: the same bytes, a stop after bytes that matched,
// different bytes (or a read error), or files that ended at different lengths. With Differ
// or Lengths, the comparisons set `*where` to the position of the first byte that differs (for
// Lengths, the shorter file's end), or leave it at -1 when a read fails or a mapped page
// faults.
enum class Contents { Same, Stopped, Differ, Lengths };

// Compares the chunks just read, `n1` and `n2` bytes, block by block; a chunk shorter than
// DataBuffers::kChunk holds its file's last bytes. Each block pair counts as read before it
// is compared. Same when both files ended together and every block matched, Lengths when
// one ended before the other, Differ at a block that differs, Stopped when a stop came after
// a block pair that matched and ended neither file; with both chunks whole and alike, Same
// with *more set: the files go on. The chunks start at `base` in their files. `mapped1`: the
// first chunk lies in a file mapping, compared under the SIGBUS guard; a fault there (the
// file was cut short since) is Lengths.
Contents CompareChunks(VerifyState& state, const char* data1, const char* data2, std::size_t n1,
                       std::size_t n2, std::int64_t base, bool* more, std::int64_t* where,
                       bool mapped1 = false);

}  // namespace kelvara
