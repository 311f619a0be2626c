// The pieces of a data check that both of its read paths share.
#include "checks/ChunkChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "report/VerifyState.h"
#include "system/CopyProof.h"
#include "system/FaultGuard.h"

namespace kelvara {

static_assert(DataBuffers::kChunk % kDirectAlignmentAtMost == 0);

long Reader::Fill(Platform& platform, char* buffer, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    long n = platform.Read(fd, buffer + filled, count - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    filled += static_cast<std::size_t>(n);
    read += n;
    if (filled < count && read >= size) break;
    if (way == CopyRead::Direct && read % kDirectAlignmentAtMost != 0) {
      if (platform.SetDirectReads(fd, false) != 0) return -1;
      way = CopyRead::Cached;
    }
  }
  return static_cast<long>(filled);
}

std::int64_t FirstDifference(const char* a, const char* b, std::size_t size) {
  return std::mismatch(a, a + size, b).first - a;
}

std::int64_t FirstMappedDifference(const char* a, const char* b, std::size_t size) {
  std::size_t from = 0;  // the bytes before `from` are equal; those before `to` are not
  std::size_t to = size;
  while (to - from > 1) {
    const std::size_t middle = from + (to - from) / 2;
    bool faulted = false;
    const bool differ = CompareGuarded(a + from, b + from, middle - from, &faulted) != 0;
    if (faulted) return -1;
    (differ ? to : from) = middle;
  }
  return static_cast<std::int64_t>(from);
}

CopyRead ReadyCopy(VerifyState& state, int fd, const FileStatus* status, CopyCount* counted,
                   bool openedDirect) {
  Platform& platform = *state.platform;
  CopyCount count;
  const auto counting = [&](CopyCount::Kind kind, Unproven reason = Unproven::CachedOnRequest) {
    count = CopyCount{kind, reason};
    state.deviceReads.Add(count);
    if (counted) *counted = count;
  };
  // Read through the cache as asked: nothing of the file decides, and no status is read.
  if (!state.copyFromDevice) {
    counting(CopyCount::Kind::Unproven, Unproven::CachedOnRequest);
    return CopyRead::Cached;
  }
  FileStatus own;
  if (!status) {
    if (platform.StatOpen(fd, &own) != 0) {
      if (openedDirect) platform.SetDirectReads(fd, false);
      counting(CopyCount::Kind::Unproven, Unproven::ResidencyUnknown);
      return CopyRead::Cached;
    }
    status = &own;
  }
  const CopyDevice device = state.fileSystems.CopyDeviceOf(platform, status->device, fd);
  // A file opened for direct reads on a device that reads otherwise (a file mounted over
  // one of its folder's) is read as its own device says.
  if (openedDirect && device.read != CopyRead::Direct) platform.SetDirectReads(fd, false);
  if (device.memory) {
    counting(CopyCount::Kind::Memory);
    return CopyRead::Cached;
  }
  CopyRead way = device.read;
  // A file that refuses what its file system allowed is read the next best way.
  if (way == CopyRead::Direct && !openedDirect && platform.SetDirectReads(fd, true) != 0)
    way = CopyRead::Uncached;
  // Nothing proves the read, but the kernel's own memory of the file is no help either.
  if (device.unprovable && way == CopyRead::Uncached) {
    platform.WriteBack(fd);
    platform.DropCached(fd);
  }
  const CopyCount proof = ProveReadFromDrive(platform, state.fileSystems, fd, *status, device);
  counting(proof.kind, proof.reason);
  if (proof.kind == CopyCount::Kind::Unproven)
    state.fileSystems.NoteUnproven(platform, fd, status->device, proof.reason);
  return way;
}

Contents CompareChunks(VerifyState& state, const char* data1, const char* data2, std::size_t n1,
                       std::size_t n2, std::int64_t base, bool* more, std::int64_t* where,
                       bool mapped1) {
  constexpr std::size_t kBlock = DataBuffers::kBlock;
  constexpr std::size_t kChunk = DataBuffers::kChunk;
  const bool chunkEnds1 = n1 < kChunk, chunkEnds2 = n2 < kChunk;
  // A chunk that holds its file's end tells the length: lengths that differ are found
  // before any bytes, so that a cut file is never also a file of other bytes; the shorter
  // one ends within its chunk.
  if ((chunkEnds1 || chunkEnds2) && n1 != n2) {
    *where = base + static_cast<std::int64_t>(std::min(n1, n2));
    return Contents::Lengths;
  }
  for (std::size_t offset = 0;; offset += kBlock) {
    std::size_t count1 = n1 > offset ? std::min(kBlock, n1 - offset) : 0;
    std::size_t count2 = n2 > offset ? std::min(kBlock, n2 - offset) : 0;
    AddTo(state.bytesCompared, static_cast<double>(count1));
    const std::size_t common = std::min(count1, count2);
    const char* block1 = data1 + offset;
    const char* block2 = data2 + offset;
    const std::int64_t at = base + static_cast<std::int64_t>(offset);
    bool differ;
    if (mapped1) {
      bool faulted = false;
      differ = CompareGuarded(block1, block2, common, &faulted) != 0;
      if (faulted) return Contents::Lengths;
    } else {
      differ = std::memcmp(block1, block2, common) != 0;
    }
    if (differ) {
      const std::int64_t first = mapped1 ? FirstMappedDifference(block1, block2, common)
                                         : FirstDifference(block1, block2, common);
      if (first < 0) return Contents::Lengths;
      *where = at + first;
      return count1 != count2 ? Contents::Lengths : Contents::Differ;
    }
    if (count1 != count2) {
      *where = at + static_cast<std::int64_t>(common);
      return Contents::Lengths;
    }
    bool end1 = chunkEnds1 && offset + kBlock >= n1;
    bool end2 = chunkEnds2 && offset + kBlock >= n2;
    if (end1 != end2) *where = at + static_cast<std::int64_t>(count1);
    if (end1 || end2) return end1 && end2 ? Contents::Same : Contents::Lengths;
    if (state.abortRequested.load(std::memory_order_relaxed)) return Contents::Stopped;
    if (offset + kBlock >= n1) break;  // chunk used up: read the next
  }
  *more = true;
  return Contents::Same;
}

}  // namespace kelvara
