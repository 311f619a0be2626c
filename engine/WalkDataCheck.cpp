// The data check of a folder run's common files, made in the structure pass's walk.
#include "WalkDataCheck.h"

#include <utility>

#include "ResultLog.h"
#include "RunReport.h"
#include "VerifyState.h"

namespace kelvara {

// In-flight reads are set up only when state.readsInFlight is set, state.recorded is not, and the
// top of the second tree can be stat'ed. The queue depth comes from that top's device. If Open
// fails, inFlight_ stays null and every later check takes the plain read path.
WalkDataCheck::WalkDataCheck(VerifyState& state, const std::string& path2) : state_(state) {
  Platform& platform = *state.platform;
  FileStatus top;
  if (state.readsInFlight && !state.recorded &&
      platform.Stat(kCurrentFolder, path2.c_str(), true, &top) == 0) {
    int err = 0;
    inFlight_ = InFlightReads::Open(platform, InFlightReads::DepthFor(platform, top.device), &err);
  }
  // This is stored even when Open failed or was never tried, so the device-read tally always
  // matches this walk.
  state.deviceReads.readsInFlight.store(inFlight_ != nullptr, std::memory_order_relaxed);
}

WalkDataCheck::~WalkDataCheck() = default;

// Buffers are made on first use for each thread index, 0 or 1 as buffers_ has two slots, so a walk
// that compares nothing allocates none.
DataBuffers& WalkDataCheck::Buffers(int thread) {
  if (!buffers_[thread]) buffers_[thread] = std::make_unique<DataBuffers>();
  return *buffers_[thread];
}

// The listed side passes its status only when the listing read one. The counterpart always passes
// the status its lookup found.
bool WalkDataCheck::SameData(BatchEntry& file, DataBuffers& buffers) {
  return CompareFileData(
      state_,
      FileRef{file.listedFd, file.name.c_str(),
              file.listedStatusRead ? &file.listedStatus : nullptr, file.listedAsRegular},
      FileRef{file.otherFd, file.name.c_str(), &file.otherStatus}, buffers, &file.firstDifference);
}

void WalkDataCheck::CheckAhead(BatchEntry& file, int thread) {
  // A stop leaves the entry as it was: neither same nor deferred is set, and nothing goes in
  // flight.
  if (state_.abortRequested.load(std::memory_order_relaxed)) return;
  // Two regular files, as the listing and the lookup just made say, are opened and read at
  // once, in flight where the run has the reads so.
  if (file.listedAsRegular && file.otherStatus.IsRegular()) {
    const FileRef first{file.listedFd, file.name.c_str(), nullptr, true};
    if (inFlight_) {
      file.inFlight = inFlight_->Start(
          state_, first, FileRef{file.otherFd, file.name.c_str(), &file.otherStatus, true}, thread);
      // A zero handle from Start means the pair did not go in flight, so it falls through to the
      // quick check below.
      if (file.inFlight) return;
    }
    const QuickData quick =
        CompareListedFileData(state_, first, FileRef{file.otherFd, file.name.c_str(), nullptr, true},
                              Buffers(thread), &file.firstDifference);
    if (quick != QuickData::Undecided) {
      file.same = quick == QuickData::Same;
      return;
    }
    // The quick check may have written an offset before giving up, so it is cleared before Decide
    // makes the full comparison.
    file.firstDifference = -1;
  }
  Decide(file, thread);
}

void WalkDataCheck::Decide(BatchEntry& file, int thread) {
  const FileStatus& status = file.otherStatus;
  // Large files one at a time on the worker, so that two long streams never compete for
  // one disk.
  file.deferred =
      !status.IsRegular() || status.size > static_cast<std::int64_t>(DataBuffers::kChunk);
  // A file exactly kChunk bytes long is compared here on this thread's buffers. One byte more, or
  // a file that is not regular, sets deferred, and SettleDecided compares it on the worker.
  if (!file.deferred) file.same = SameData(file, Buffers(thread));
}

bool WalkDataCheck::FinishInFlight(BatchEntry& file) {
  const QuickData quick = inFlight_->Finish(state_, file.inFlight, &file.firstDifference);
  // The handle is cleared whether or not the reads decided, so Done never releases it a second
  // time.
  file.inFlight = 0;
  if (quick == QuickData::Undecided) {
    file.firstDifference = -1;
    return false;
  }
  file.same = quick == QuickData::Same;
  return true;
}

void WalkDataCheck::SettleDecided(BatchEntry& file, const std::string& otherPath) {
  if (file.deferred) file.same = SameData(file, Buffers(0));
  // A pair that compares the same but reports kOtherSizes is held as changed during the run, not
  // as a data difference.
  if (file.same && file.firstDifference == kOtherSizes) return HoldChanged(otherPath);
  if (file.same) return;
  // DataFinding turns the first difference and both descriptors into the offset and status
  // sameness that ReportHeldData later shows.
  const Finding finding = DataFinding(state_, otherPath, file.firstDifference,
                                      FileRef{file.listedFd, file.name.c_str()},
                                      FileRef{file.otherFd, file.name.c_str()});
  state_.heldData.push_back(
      HeldDataFinding{otherPath, finding.firstDifference, finding.sameStatus, false});
}

void WalkDataCheck::CheckPaired(BatchEntry& file, const char* otherName, const FileStatus& other,
                                const std::string& otherPath) {
  const FileRef first{file.listedFd, file.name.c_str(),
                      file.listedStatusRead ? &file.listedStatus : nullptr, file.listedAsRegular};
  std::int64_t firstDifference = -1;
  // Unlike CheckAhead and Settle, nothing goes in flight here. The pair is compared at once on
  // thread 0's buffers, the counterpart under its own name.
  if (CompareFileData(state_, first, FileRef{file.otherFd, otherName, &other}, Buffers(0),
                      &firstDifference)) {
    if (firstDifference == kOtherSizes) HoldChanged(otherPath);
    return;
  }
  const Finding finding =
      DataFinding(state_, otherPath, firstDifference, FileRef{file.listedFd, file.name.c_str()},
                  FileRef{file.otherFd, otherName});
  state_.heldData.push_back(
      HeldDataFinding{otherPath, finding.firstDifference, finding.sameStatus, false});
}

void WalkDataCheck::HoldChanged(const std::string& path) {
  // kNotCompared with changed set lets ReportHeldData skip the path when the structure pass
  // already reported it.
  state_.heldData.push_back(HeldDataFinding{path, kNotCompared, false, true});
}

void WalkDataCheck::Done(BatchEntry& file) {
  if (!file.inFlight) return;
  inFlight_->Release(file.inFlight);
  file.inFlight = 0;
}

void ReportHeldData(VerifyState& state, WindowPort& port) {
  // The held list is moved out first, so the state's list ends empty even when a stop ends the
  // loop early. The clear makes the moved-from vector's contents definite.
  std::vector<HeldDataFinding> held = std::move(state.heldData);
  state.heldData.clear();
  for (const HeldDataFinding& it : held) {
    if (state.abortRequested.load(std::memory_order_relaxed)) return;
    // What the structure pass reported missing, of another kind or of another size is no
    // news when the data check finds it so.
    if (it.changed && state.copiesReported.Contains(it.path)) continue;
    Finding finding{FindingKind::Data, false, it.path, it.firstDifference};
    finding.sameStatus = it.sameStatus;
    finding.changedDuringRun = it.changed;
    ReportFinding(state, port, finding);
  }
}

}  // namespace kelvara
