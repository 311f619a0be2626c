// The data pass over a pair of folder trees: the data check of every common file, walking
// the folders that both trees hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "walk/ForwardWalk.h"
#include "walk/InFlightReads.h"

namespace kelvara {

class DataPass final : public ForwardWalk {
 public:
  DataPass(VerifyState& state, WindowPort& port) : ForwardWalk(state, port) {}

  // Walks as ForwardWalk::Run, with the small files' reads in flight where the run allows
  // and the kernel gives a ring. Read through the cache, small pairs are read from memory
  // while the kernel says their pages are there; the ring is opened for the first pairs
  // that are not, and once kMissesForRing pairs in a row were not, the pairs go in flight,
  // every kLookAgain-th of them looked for in memory first. Worker thread.
  void Run(const std::string& path1, const std::string& path2);

  // Pairs not in memory, one after another, after which a run read through the cache reads
  // every pair in flight: a tree on its drive, where a look at memory first is a call lost.
  // A few pairs missing among many in memory (pages the kernel let go) leave it as it is.
  static constexpr unsigned kMissesForRing = 8;
  // Pairs in flight between two looks at memory, after which the run reads from memory
  // again if the pair was there.
  static constexpr unsigned kLookAgain = 64;

 private:
  int OpenCounterpart(LevelStack& stack, const FileStatus* looked) override;
  const FolderIndex* BatchIndex(Level& level) override;
  void FolderAbsent(Level& level, const char* name, Lookup found) override;
  void CheckAhead(BatchEntry& file, int thread) override;
  void SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) override;
  // A file whose counterpart lacks its name, compared with the one spelt otherwise that the
  // run pairs it with, if any.
  void SettlePairedFile(FolderPair& pair, PairPaths& paths, BatchEntry& file);
  void SettleEnd(Pending& end, bool reports) override;
  void FileDone(BatchEntry& file) override;
  bool Crowded() const override {
    const InFlightReads* inFlight = inFlight_.load(std::memory_order_acquire);
    return inFlight && inFlight->Full();
  }
  // The lookup of a file in the counterpart and its data check, one file at a time.
  void LookAndCheck(BatchEntry& file, int thread);

  // The reads in flight, the ring opened at the first call; nullptr when the run has none.
  // Either thread.
  InFlightReads* InFlight() EXCLUDES(ringMutex_);
  // The quick check of a small pair that both listings call regular, from memory, in flight
  // or one file at a time, as the run reads; Undecided for the full check, or with the pair
  // in flight (file.inFlight), whose answer Finish gives.
  QuickData QuickCheck(BatchEntry& file, int thread);

  // The comparison buffers of the worker (0) or the helper (1), made at their first use.
  DataBuffers& Buffers(int thread);
  // Reports the copy at `path` (a file, or a folder) as changed during the run, unless the
  // structure pass reported it missing, of another kind or of another size; `at`: where
  // a file that ended apart from its original ended, if known.
  void ReportChanged(const std::string& path, bool folder, std::int64_t at = kNotCompared);
  // Reports what the data check of the pair at `paths` (the copy's under `otherName`)
  // found, once: a side that could not be read as that side's failure (unless the structure
  // pass reported its status), a copy that changed as such (ReportChanged), other contents
  // as DATA.
  void ReportData(PairPaths& paths, const char* listedName, const char* otherName,
                  const BatchEntry& file, bool same, const DataDifference& difference);
  // The data check of one present entry of a batch.
  bool SameData(BatchEntry& file, DataBuffers& buffers);
  // Reads the counterpart's listing of `level` into its pair's index, once, when that
  // spares status reads: on file systems where a short read is a file's end, within the
  // walk's index budget. True when the index may be used.
  bool IndexCounterpart(Level& level);

  // The counterpart indexes, all levels together, stay within this.
  static constexpr std::size_t kIndexBudget = 4 * 1024 * 1024;
  std::size_t indexBytes_ = 0;
  // Used by the helper too, which ends with the walk, before these go.
  std::unique_ptr<DataBuffers> buffers_[2];
  // The reads in flight, when the run has them; used by the helper too, and opened by
  // whichever thread first needs them, under ringMutex_.
  Mutex ringMutex_;
  std::unique_ptr<InFlightReads> ring_ GUARDED_BY(ringMutex_);
  bool ringTried_ GUARDED_BY(ringMutex_) = false;
  std::atomic<InFlightReads*> inFlight_{nullptr};
  // The depth of the ring for the copy's drive; 0: the run reads nothing in flight.
  unsigned ringDepth_ = 0;
  // Whether the run may read small pairs from memory (set before the helper starts);
  // whether it does now, how many pairs in a row were not there, and how many went in
  // flight without a look since.
  bool memoryAllowed_ = false;
  std::atomic<bool> fromMemory_{false};
  std::atomic<unsigned> misses_{0};
  std::atomic<unsigned> inFlightPairs_{0};
};

}  // namespace kelvara
