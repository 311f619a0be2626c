// The data pass over a pair of folder trees: the data check of every common file, walking
// the folders that both trees hold.
#pragma once

#include <cstdint>
#include <memory>

#include "walk/ForwardWalk.h"
#include "walk/InFlightReads.h"

namespace kelvara {

class DataPass final : public ForwardWalk {
 public:
  DataPass(VerifyState& state, WindowPort& port) : ForwardWalk(state, port) {}

  // Walks as ForwardWalk::Run, with the small files' reads in flight where the run allows
  // and the kernel gives a ring: decided here, once. Worker thread.
  void Run(const std::string& path1, const std::string& path2);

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
  bool Crowded() const override { return inFlight_ && inFlight_->Full(); }
  // The lookup of a file in the counterpart and its data check, one file at a time.
  void LookAndCheck(BatchEntry& file, int thread);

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
  // The reads in flight, when the run has them; used by the helper too.
  std::unique_ptr<InFlightReads> inFlight_;
};

}  // namespace kelvara
