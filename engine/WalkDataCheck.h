// The data check of the common files of a folder run, made by the structure pass as it
// meets them, so that both trees are listed once: each pair's contents are compared while
// the walk goes on (small pairs many at once through the kernel's queue of reads where the
// run has one), and what differs is held, a path and a few figures each, for the report's
// data section, which follows the structure's findings in the walk's order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileChecks.h"
#include "InFlightReads.h"
#include "OrderedFindings.h"

namespace kelvara {

class WindowPort;
struct VerifyState;

class WalkDataCheck {
 public:
  // The data check of a walk from the tops `path1` and `path2`; the small pairs' reads go in
  // flight where the run allows and the kernel gives a ring: decided here, once. Worker
  // thread.
  WalkDataCheck(VerifyState& state, const std::string& path2);
  // Every read in flight has ended: after the walk's findings closed. Worker thread.
  ~WalkDataCheck();
  WalkDataCheck(const WalkDataCheck&) = delete;
  WalkDataCheck& operator=(const WalkDataCheck&) = delete;

  // Starts or makes the data check of `file`, found in the counterpart as file.otherStatus
  // says; large pairs and special files wait for Settle. Either thread.
  void CheckAhead(BatchEntry& file, int thread);
  // Ends the data check of `file`, whose copy is at `otherPath`, in listing order, and holds
  // what it found. `relook` looks the copy up again (its lookup and kind into `file`), for a
  // pair whose quick check could not decide. Worker thread.
  template <typename Relook>
  void Settle(BatchEntry& file, const std::string& otherPath, Relook&& relook) {
    if (file.inFlight && !FinishInFlight(file)) {
      relook(file);
      if (file.lookup != Lookup::Found) return HoldChanged(otherPath);
      Decide(file, 0);
    }
    SettleDecided(file, otherPath);
  }
  // The data check of a file whose counterpart lacks its name but holds `otherName`, which
  // the run pairs it with, found as `other`; made at once. Worker thread.
  void CheckPaired(BatchEntry& file, const char* otherName, const FileStatus& other,
                   const std::string& otherPath);
  // Gives up what the check of `file` still holds in flight. Worker thread.
  void Done(BatchEntry& file);
  // Whether every place for reads in flight is taken. Worker thread.
  bool Crowded() const { return inFlight_ && inFlight_->Full(); }

 private:
  DataBuffers& Buffers(int thread);
  bool SameData(BatchEntry& file, DataBuffers& buffers);
  // The answer of the reads in flight of `file`; false when the usual check must decide.
  bool FinishInFlight(BatchEntry& file);
  // The check of a found pair with no reads in flight: small regular pairs at once, the rest
  // deferred to the worker's settling.
  void Decide(BatchEntry& file, int thread);
  void SettleDecided(BatchEntry& file, const std::string& otherPath);
  void HoldChanged(const std::string& path);

  VerifyState& state_;
  // Used by the helper too, which ends with the walk, before these go.
  std::unique_ptr<DataBuffers> buffers_[2];
  std::unique_ptr<InFlightReads> inFlight_;
};

// Reports what the data check of a folder run held, in the walk's order, and forgets it:
// after "Checking file data...". Worker thread.
void ReportHeldData(VerifyState& state, WindowPort& port);

}  // namespace kelvara
