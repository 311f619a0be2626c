// The data check of one pair of files.
#include "checks/FileChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "checks/ChunkChecks.h"
#include "checks/EntryKinds.h"
#include "checks/RecordedData.h"
#include "checks/StatusCheck.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"
#include "system/CopyProof.h"
#include "system/FaultGuard.h"
#include "system/ReadAhead.h"

namespace kelvara {
namespace {

// Two special files hold no data to compare: alike when they are the same kind of thing.
bool SameSpecial(const FileStatus& a, const FileStatus& b) {
  const EntryKind kind = KindOfStatus(a);
  if (kind != KindOfStatus(b)) return false;
  switch (kind) {
    case EntryKind::Fifo:
    case EntryKind::Socket:
      return true;
    case EntryKind::CharDevice:
    case EntryKind::BlockDevice:
      return a.specialDevice == b.specialDevice;
    default:
      return false;  // folders and anything else are not files to compare
  }
}

}  // namespace

std::optional<bool> SameUnlessRegular(const FileSide& a, const FileSide& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FileSide::LinkToNowhere:
      return a.linkTarget == b.linkTarget;
    case FileSide::Special:
      return SameSpecial(a.status, b.status);
    case FileSide::Regular:
      break;
  }
  return std::nullopt;
}

namespace {

// Large pairs go window by window (WindowWays.h).
constexpr std::size_t kWindow = WindowWays::kWindow;
static_assert(kWindow % DataBuffers::kChunk == 0);
constexpr std::int64_t kWindowedFrom = 4 * static_cast<std::int64_t>(kWindow);
// The first file, mapped while the second is read from its drive, is mapped this much at a
// time: a whole number of chunks, so that no chunk spans two mappings.
constexpr std::int64_t kMapWindow = 64 * static_cast<std::int64_t>(DataBuffers::kChunk);

// Compares the window at the readers' position (both at the same, whole-window offset)
// through mappings, block by block as the read comparison does. Each mapping reaches out
// to whole 2 MiB steps of the file, so that the kernel can map cached large pages whole.
// Sets *unmapped, having compared nothing, when either file cannot be mapped.
Contents CompareMappedWindow(VerifyState& state, Platform& platform, const Reader& first,
                             const Reader& second, bool* unmapped, std::int64_t* where) {
  constexpr std::size_t kBlock = DataBuffers::kBlock;
  constexpr std::int64_t kStep = 2 * 1024 * 1024;
  const std::int64_t from = first.read / kStep * kStep;
  const std::int64_t to =
      (first.read + static_cast<std::int64_t>(kWindow) + kStep - 1) / kStep * kStep;
  const std::size_t skip = static_cast<std::size_t>(first.read - from);
  PlatformMapping map1(platform), map2(platform);
  if (map1.Map(first.fd, from, static_cast<std::size_t>(to - from)) != 0 ||
      map2.Map(second.fd, from, static_cast<std::size_t>(to - from)) != 0) {
    *unmapped = true;
    return Contents::Same;
  }
  const char* window1 = map1.Get() + skip;
  const char* window2 = map2.Get() + skip;
  for (std::size_t offset = 0; offset < kWindow; offset += kBlock) {
    AddTo(state.bytesCompared, static_cast<double>(kBlock));
    // A fault means a page past a file's end: the file was cut short since it was opened.
    bool faulted = false;
    if (CompareGuarded(window1 + offset, window2 + offset, kBlock, &faulted) != 0) {
      if (faulted) return Contents::Lengths;
      const std::int64_t at = FirstMappedDifference(window1 + offset, window2 + offset, kBlock);
      if (at >= 0) *where = first.read + static_cast<std::int64_t>(offset) + at;
      return Contents::Differ;
    }
    if (state.abortRequested.load(std::memory_order_relaxed)) return Contents::Stopped;
  }
  return Contents::Same;
}

// Compares two open regular files of equal size block by block. Each block pair counts
// as read before it is compared; after a pair that matched and ended neither file a stop
// ends the comparison (Stopped). The second file, unless read through the cache, is never
// mapped, and a direct one is not read ahead into the cache: a large one is read ahead on a
// thread of its own instead.
Contents CompareContents(VerifyState& state, Platform& platform, Reader first, Reader second,
                         DataBuffers& buffers, DataDifference* difference) {
  std::int64_t* where = &difference->at;
  WindowWays& ways = buffers.Ways();
  constexpr std::size_t kChunk = DataBuffers::kChunk;
  // Large files are read well ahead, both at once: on a cold cache the two disks (or the
  // two places of one) work while the comparison runs, instead of one read at a time.
  constexpr std::int64_t kAhead = 8 * 1024 * 1024;
  const bool large = first.size > static_cast<std::int64_t>(kChunk);
  const bool windowed = first.size >= kWindowedFrom && second.way == CopyRead::Cached;
  const bool secondAhead = second.way != CopyRead::Direct;
  WindowWays::Way way = WindowWays::kRead;
  std::int64_t windowStart = 0;  // when the window in hand started
  std::int64_t ahead = 0;        // asked for up to here
  if (large) {
    platform.AdviseSequential(first.fd);
    if (secondAhead) platform.AdviseSequential(second.fd);
  }
  // That thread alone reads the second file from here on.
  std::optional<ReadAhead> directAhead;
  if (large && !secondAhead)
    directAhead.emplace(platform, buffers.AheadSpace(), DataBuffers::kAheadPiece,
                        [&platform, &second](char* buffer, std::size_t count) {
                          return second.Fill(platform, buffer, count);
                        });
  // While the second file comes from its drive, a first file that is wholly in the page
  // cache is compared where it lies, mapped window by window, instead of being copied out
  // of the cache chunk by chunk: the copy is most of what the comparison costs beside the
  // drive's reading. One count of its pages decides.
  bool mapFirst = false;
  if (directAhead) {
    const std::int64_t page = platform.PageSize();
    std::uint64_t resident = 0;
    mapFirst = static_cast<std::int64_t>(DataBuffers::kChunk) % page == 0 &&
               ResidentPages(platform, first.fd, 0, first.size, &resident) == 0 &&
               resident >= static_cast<std::uint64_t>((first.size + page - 1) / page);
  }
  PlatformMapping map1(platform);
  std::int64_t mappedFrom = 0, mappedTo = 0;  // the window of the first file in map1
  for (;;) {
    if (large && !mapFirst && ahead < first.size && first.read + kAhead >= ahead) {
      const std::int64_t length = ahead == 0 ? 2 * kAhead : kAhead;
      platform.AdviseWillNeed(first.fd, ahead, length);
      if (secondAhead) platform.AdviseWillNeed(second.fd, ahead, length);
      ahead += length;
    }
    if (windowed && first.read % static_cast<std::int64_t>(kWindow) == 0) {
      // The first window starts the reading and the read-ahead: its time says little.
      const std::int64_t now = platform.Nanoseconds();
      if (first.read > static_cast<std::int64_t>(kWindow)) ways.Note(way, now - windowStart);
      windowStart = now;
      way = ways.Next();
      // Whole windows only: the rest of the file, and its end, are read.
      if (way == WindowWays::kMap &&
          first.read + static_cast<std::int64_t>(kWindow) <= first.size) {
        bool unmapped = false;
        const Contents window =
            CompareMappedWindow(state, platform, first, second, &unmapped, where);
        if (!unmapped) {
          if (window != Contents::Same) return window;
          first.read += kWindow;
          second.read += kWindow;
          // The reads go on after the window.
          if (platform.Seek(first.fd, first.read) != 0 ||
              platform.Seek(second.fd, second.read) != 0)
            return Contents::Differ;
          continue;
        }
        ways.MappingFailed();
        way = WindowWays::kRead;
      }
    }
    const char* data1 = buffers.First();
    long got1;
    if (mapFirst) {
      // Up to the size the file had when opened; a file cut short since faults instead.
      got1 = static_cast<long>(std::min<std::int64_t>(kChunk, first.size - first.read));
      if (got1 > 0 && first.read + got1 > mappedTo) {
        mappedFrom = first.read;  // a whole number of chunks, so of pages
        mappedTo = std::min(first.size, mappedFrom + kMapWindow);
        if (map1.Map(first.fd, mappedFrom, static_cast<std::size_t>(mappedTo - mappedFrom)) != 0) {
          // Read instead, from where the mapping would have started.
          mapFirst = false;
          if (platform.Seek(first.fd, first.read) != 0) return Contents::Differ;
        }
      }
      if (mapFirst) {
        data1 = map1.Get() + (first.read - mappedFrom);
        first.read += got1;
      }
    }
    if (!mapFirst) got1 = first.Fill(platform, buffers.First(), kChunk);
    const char* data2 = buffers.Second();
    long got2 = directAhead ? directAhead->Next(kChunk, &data2)
                            : second.Fill(platform, buffers.Second(), kChunk);
    if (got1 < 0 || got2 < 0) {  // a read error is never a match
      difference->unreadable = got1 < 0 ? 1 : 2;
      return Contents::Differ;
    }
    bool more = false;
    const Contents chunks = CompareChunks(state, data1, data2, static_cast<std::size_t>(got1),
                                          static_cast<std::size_t>(got2), first.read - got1, &more,
                                          where, data1 != buffers.First());
    if (!more) return chunks;
  }
}

// The answer for two regular files of sizes that differ when opened: nothing to compare,
// and where no status check found them different, files that changed since; the shorter
// one ends at `size1` or `size2`.
bool OtherSizes(std::int64_t size1, std::int64_t size2, DataDifference* difference) {
  difference->changed = true;
  difference->at = std::min(size1, size2);
  return true;
}

// The answer of a comparison of two regular files that had the same size when opened, with
// what it tells into *difference: files that ended apart changed since, and where the
// comparison could not place the shorter one's end (a mapped page past it faulted), their
// sizes now tell it.
bool AnswerOf(Platform& platform, Contents contents, int fd1, int fd2, DataDifference* difference) {
  switch (contents) {
    case Contents::Same:
    case Contents::Stopped:
      return true;
    case Contents::Lengths: {
      difference->changed = true;
      FileStatus now1, now2;
      if (difference->at < 0 && platform.StatOpen(fd1, &now1) == 0 &&
          platform.StatOpen(fd2, &now2) == 0)
        difference->at = std::min(now1.size, now2.size);
      return false;
    }
    case Contents::Differ:
      return false;
  }
  return false;
}

}  // namespace

HashEnd HashFile(VerifyState& state, int fd, std::int64_t size, CopyRead way, DataBuffers& buffers,
                 std::int64_t* bytes, Sha256Digest* digest) {
  constexpr std::size_t kChunk = DataBuffers::kChunk;
  Platform& platform = *state.platform;
  Reader reader{fd, size, 0, way};
  const bool large = size > static_cast<std::int64_t>(kChunk);
  std::optional<ReadAhead> directAhead;
  if (large && reader.way == CopyRead::Direct)
    directAhead.emplace(platform, buffers.AheadSpace(), DataBuffers::kAheadPiece,
                        [&platform, &reader](char* buffer, std::size_t count) {
                          return reader.Fill(platform, buffer, count);
                        });
  else if (large)
    platform.AdviseSequential(reader.fd);
  // A small file is asked for in whole blocks just past its size, not in a whole chunk: a
  // read from the drive over a short file may have the kernel write, and so make resident,
  // all it was asked for, on each thread that hashes.
  const std::size_t want =
      large ? kChunk
            : std::min(kChunk, (static_cast<std::size_t>(size) / kDirectAlignmentAtMost + 1) *
                                   kDirectAlignmentAtMost);
  Sha256& hash = buffers.Hash();
  hash.Reset();  // a file that failed half way may have left bytes in it
  *bytes = 0;
  for (;;) {
    const char* data = buffers.Second();
    const long got = directAhead ? directAhead->Next(kChunk, &data)
                                 : reader.Fill(platform, buffers.Second(), want);
    if (got < 0) return HashEnd::ReadFailed;
    AddTo(state.bytesCompared, static_cast<double>(got));
    hash.Update(data, static_cast<std::size_t>(got));
    *bytes += got;
    if (got < static_cast<long>(want)) {
      *digest = hash.Final();
      return HashEnd::Whole;
    }
    if (state.abortRequested.load(std::memory_order_relaxed)) return HashEnd::Stopped;
  }
}

void DataBuffers::AlignedDelete::operator()(char* buffer) const {
  ::operator delete[](buffer, std::align_val_t{kDirectAlignmentAtMost});
}

DataBuffers::Buffer DataBuffers::MakeBuffer(std::size_t size) {
  return Buffer(
      static_cast<char*>(::operator new[](size, std::align_val_t{kDirectAlignmentAtMost})));
}

DataBuffers::DataBuffers() : first_(MakeBuffer(kChunk)), second_(MakeBuffer(kChunk)) {}

Sha256& DataBuffers::Hash() {
  if (!hash_) hash_ = std::make_unique<Sha256>();
  return *hash_;
}

char* DataBuffers::AheadSpace() {
  if (!ahead_) ahead_ = MakeBuffer(kAheadPiece * ReadAhead::kPieces);
  return ahead_.get();
}

namespace {

// The smallest page size of any machine: a read from memory that ends inside a page ends
// at the file's end, not at a page missing from memory.
constexpr std::size_t kSmallestPage = 4096;

// Reads up to `count` bytes of the open file `fd` from its start into `buffer`, from pages
// in memory only: the count, short at the file's end, or -1 when a page is not in memory,
// the file system cannot read so or the read fails (the usual read then tells which).
long FillResident(Platform& platform, int fd, char* buffer, std::size_t count) {
  std::size_t filled = 0;
  for (;;) {
    const long n = platform.ReadResident(fd, buffer + filled, count - filled,
                                         static_cast<std::int64_t>(filled));
    if (n < 0) return -1;
    filled += static_cast<std::size_t>(n);
    if (n == 0 || filled == count || filled % kSmallestPage != 0) return static_cast<long>(filled);
  }
}

// The answer of a quick check whose two reads, `got1` and `got2` bytes, both hold their
// files' ends: ends that differ are the status check's business, and a stop leaves the pair
// as it is.
QuickData CompareQuick(VerifyState& state, DataBuffers& buffers, long got1, long got2,
                       DataDifference* told) {
  bool more = false;
  switch (CompareChunks(state, buffers.First(), buffers.Second(), static_cast<std::size_t>(got1),
                        static_cast<std::size_t>(got2), 0, &more, &told->at)) {
    case Contents::Differ:
      return QuickData::Differ;
    case Contents::Lengths:
      told->changed = true;
      return QuickData::Differ;
    case Contents::Same:
    case Contents::Stopped:
      break;
  }
  return QuickData::Same;
}

}  // namespace

QuickData CompareListedFileData(VerifyState& state, const FileRef& first, const FileRef& second,
                                DataBuffers& buffers, DataDifference* difference, bool fromMemory) {
  DataDifference unused;
  DataDifference* told = difference ? difference : &unused;
  *told = {};
  constexpr std::size_t kChunk = DataBuffers::kChunk;
  Platform& platform = *state.platform;
  if (state.recorded) return state.recorded->CompareListedData(state, first, second, buffers, told);
  // One read each: with no size known, a read shorter than asked is the end of the file. The
  // second file is opened only once the first has proved small.
  PlatformFd fd1(platform), fd2(platform);
  if (platform.OpenFile(first.folderFd, first.name, fd1.Out()) != 0) return QuickData::Undecided;
  if (fromMemory && !state.copyFromDevice) {
    const long got1 = FillResident(platform, fd1.Get(), buffers.First(), kChunk);
    if (got1 < 0) return QuickData::NotInMemory;
    if (got1 == static_cast<long>(kChunk)) return QuickData::Undecided;
    if (platform.OpenFile(second.folderFd, second.name, fd2.Out()) != 0)
      return QuickData::Undecided;
    const long got2 = FillResident(platform, fd2.Get(), buffers.Second(), kChunk);
    if (got2 < 0) return QuickData::NotInMemory;
    // Read through the cache, the copy's readying only counts its read: once it is read.
    ReadyCopy(state, fd2.Get(), nullptr);
    if (got2 == static_cast<long>(kChunk)) return QuickData::Undecided;
    return CompareQuick(state, buffers, got1, got2, told);
  }
  const long got1 = Reader{fd1.Get(), 0}.Fill(platform, buffers.First(), kChunk);
  if (got1 == static_cast<long>(kChunk)) return QuickData::Undecided;
  if (platform.OpenFile(second.folderFd, second.name, fd2.Out()) != 0) return QuickData::Undecided;
  if (got1 < 0) {
    told->unreadable = 1;
    return QuickData::Differ;  // a read error is never a match
  }
  const CopyRead way = ReadyCopy(state, fd2.Get(), nullptr);
  const long got2 = Reader{fd2.Get(), 0, 0, way}.Fill(platform, buffers.Second(), kChunk);
  if (got2 == static_cast<long>(kChunk)) return QuickData::Undecided;
  if (got2 < 0) {
    told->unreadable = 2;
    return QuickData::Differ;
  }
  return CompareQuick(state, buffers, got1, got2, told);
}

bool CompareFileData(VerifyState& state, const FileRef& first, const FileRef& second,
                     DataBuffers& buffers, DataDifference* difference) {
  Platform& platform = *state.platform;
  DataDifference unused;
  DataDifference* told = difference ? difference : &unused;
  *told = {};
  bool same = false;
  if (state.recorded && state.recorded->CompareData(state, first, second, buffers, told, &same))
    return same;
  // A small regular pair, as the listing and a lookup just made describe it, is opened and
  // read at once: the looked-up size tells where both files end once the first proves to
  // have it too. Another size is the status check's business, whatever the bytes hold.
  if (first.listedAsRegular && second.ownStatus && second.ownStatus->IsRegular() &&
      second.ownStatus->size <= static_cast<std::int64_t>(DataBuffers::kChunk)) {
    PlatformFd fd1(platform), fd2(platform);
    FileStatus own1;
    if (platform.OpenFile(first.folderFd, first.name, fd1.Out()) != 0 ||
        platform.StatOpen(fd1.Get(), &own1) != 0) {
      told->unreadable = 1;
      return false;
    }
    const std::int64_t size = second.ownStatus->size;
    if (own1.size != size) return OtherSizes(own1.size, size, told);
    if (platform.OpenFile(second.folderFd, second.name, fd2.Out()) != 0) {
      told->unreadable = 2;
      return false;
    }
    const CopyRead way = ReadyCopy(state, fd2.Get(), second.ownStatus);
    return AnswerOf(platform,
                    CompareContents(state, platform, Reader{fd1.Get(), size},
                                    Reader{fd2.Get(), size, 0, way}, buffers, told),
                    fd1.Get(), fd2.Get(), told);
  }
  FileSide side1(platform), side2(platform);
  if (OpenSide(platform, first, &side1)) {
    told->unreadable = 1;
    return false;
  }
  if (OpenSide(platform, second, &side2)) {
    told->unreadable = 2;
    return false;
  }
  if (const std::optional<bool> same = SameUnlessRegular(side1, side2)) return *same;
  if (side1.status.size != side2.status.size)
    return OtherSizes(side1.status.size, side2.status.size, told);
  // Sizes that were equal when opened: ends that differ now mean a file changed.
  const CopyRead way = ReadyCopy(state, side2.fd.Get(), &side2.status);
  return AnswerOf(platform,
                  CompareContents(state, platform, Reader{side1.fd.Get(), side1.status.size},
                                  Reader{side2.fd.Get(), side2.status.size, 0, way}, buffers, told),
                  side1.fd.Get(), side2.fd.Get(), told);
}

bool CompareFileData(VerifyState& state, const std::string& first, const std::string& second,
                     DataDifference* difference) {
  DataBuffers buffers;
  return CompareFileData(state, FileRef{kCurrentFolder, first.c_str()},
                         FileRef{kCurrentFolder, second.c_str()}, buffers, difference);
}

Finding DataFinding(VerifyState& state, std::string_view path, const DataDifference& difference,
                    const FileRef& first, const FileRef& second) {
  Finding finding{FindingKind::Data, false, path, difference.at};
  finding.changedDuringRun = difference.changed;
  // Statuses read afresh: the quick check reads none, and only a finding needs them.
  if (difference.at != kNotCompared) finding.sameStatus = SameFileStatus(state, first, second);
  return finding;
}

}  // namespace kelvara
