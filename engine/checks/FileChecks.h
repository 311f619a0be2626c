// The data check of one pair of files: contents, byte for byte, or, through the run's
// RecordedData (RecordedData.h), against the checksum a manifest recorded. The status check
// has a file pair of its own (StatusCheck.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "checks/FileSide.h"
#include "checks/WindowWays.h"
#include "report/Finding.h"
#include "system/FileSystems.h"
#include "system/Platform.h"
#include "system/Sha256.h"

namespace kelvara {

class WindowPort;
struct VerifyState;

// The comparison buffers of the data check, made once per run and thread and reused for
// every pair, with what the thread has learnt of the ways through large pairs. Files are
// read in chunks of several blocks; the block remains the unit of comparison, progress
// and stop.
class DataBuffers {
 public:
  static constexpr std::size_t kBlock = 51200;
  static constexpr std::size_t kChunk = kBlock * 20;
  // A large file of the copy read from its device is read ahead (ReadAhead.h) in pieces of
  // a few chunks: the device runs faster on larger requests.
  static constexpr std::size_t kAheadPiece = kChunk * 4;

  DataBuffers();
  char* First() { return first_.get(); }
  char* Second() { return second_.get(); }
  // Room for ReadAhead::kPieces pieces, made at the first large file read ahead.
  char* AheadSpace();
  WindowWays& Ways() { return ways_; }
  // The checksum that HashFile reads into, made at its first use.
  Sha256& Hash();

 private:
  // Aligned for direct reads (FileSystems.h), as kChunk is.
  struct AlignedDelete {
    void operator()(char* buffer) const;
  };
  using Buffer = std::unique_ptr<char[], AlignedDelete>;
  static Buffer MakeBuffer(std::size_t size);

  WindowWays ways_;
  std::unique_ptr<Sha256> hash_;
  Buffer first_;
  Buffer second_;
  Buffer ahead_;
};

// What a data check tells of a pair besides its answer.
struct DataDifference {
  // The 0-based position of the first byte that differs, or, for two files of different
  // lengths, of the end of the shorter one; kNotCompared when no contents were compared (a
  // side that cannot be opened or read, special files); kNotPlaced when the contents were
  // compared with a recorded checksum, which says that they differ but not where.
  std::int64_t at = kNotCompared;
  // The files are of different lengths, which, where no status check found their sizes
  // different, means that one changed since its size was taken: of another size when
  // opened (the answer is then true: nothing compared), or ending apart while read where
  // the sizes they had when opened said they would end together (false).
  bool changed = false;
  // 1 or 2 when that side could not be opened or read: the failure is that file's.
  int unreadable = 0;
};

// Compares the contents of the two files. True when there is nothing to report as a
// difference of contents: equal contents, different sizes (the status check's business;
// `changed` set), or a stop. The second file is read as state.copyFromDevice asks and counted
// in state.copyReads. False when the contents differ, the files ended apart, or a side cannot be
// read. Adds the bytes read from the first file to bytesCompared. Special files are never read.
// `difference`, when given, says more (DataDifference). Worker thread.
bool CompareFileData(VerifyState& state, const FileRef& first, const FileRef& second,
                     DataBuffers& buffers, DataDifference* difference = nullptr);
bool CompareFileData(VerifyState& state, const std::string& first, const std::string& second,
                     DataDifference* difference = nullptr);

// Whether two opened sides match when they are not both regular files: a link that leads
// nowhere matches one with the same target, a special file one of its kind; sides of other
// kinds never match. Nothing for two regular files, whose contents decide. Any thread.
std::optional<bool> SameUnlessRegular(const FileSide& a, const FileSide& b);

// How reading a file into a checksum ended: at the file's end, on a read error, or at a stop
// between chunks.
enum class HashEnd { Whole, ReadFailed, Stopped };

// Reads the regular file `fd`, just opened, whose status gave `size`, to its end, `way` as
// ReadyCopy readied it, into a checksum started afresh; sets *bytes to the
// bytes read and, when Whole, *digest to their SHA-256. Each chunk is added to
// bytesCompared before it is hashed; a short read past `size` is the end. On ReadFailed
// errno says why, unless a large file was read ahead on a thread of its own
// (CopyRead::Direct). Worker thread or the batch's helper.
HashEnd HashFile(VerifyState& state, int fd, std::int64_t size, CopyRead way, DataBuffers& buffers,
                 std::int64_t* bytes, Sha256Digest* digest);

// The data finding, naming `path`, of a pair that CompareFileData found different, with
// where and whether it changed and, when the contents were compared, whether the statuses are
// the same. Worker thread.
Finding DataFinding(VerifyState& state, std::string_view path, const DataDifference& difference,
                    const FileRef& first, const FileRef& second);

// The data check of a pair that both folder listings call regular files, sizes unknown, on a
// file system whose reads of a regular file end short only at its end: each file is opened
// and read once. Same or Differ as CompareFileData would answer; Undecided, having reported
// nothing, when a side cannot be opened or fills a whole chunk (a large file), for the
// caller to make the full check. `difference` as CompareFileData sets it.
// `fromMemory`, with the second path read through the cache (state.copyFromDevice off):
// both files are read from pages already in memory only (Platform::ReadResident), never
// waiting for a drive; NotInMemory, with nothing counted, when a side's pages are not all
// there (or its file system cannot read so), for the caller to read the pair otherwise.
// Worker thread or the batch's helper.
enum class QuickData { Same, Differ, Undecided, NotInMemory };
QuickData CompareListedFileData(VerifyState& state, const FileRef& first, const FileRef& second,
                                DataBuffers& buffers, DataDifference* difference = nullptr,
                                bool fromMemory = false);

}  // namespace kelvara
