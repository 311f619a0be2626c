// The data pass: the data check of every common file.
#include "walk/DataPass.h"

#include <memory>

#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"
#include "system/FileSystems.h"
#include "walk/EntryNames.h"

namespace kelvara {

int DataPass::OpenCounterpart(LevelStack& stack, const FileStatus* looked) {
  // The counterpart joins its tree's descent, so that a folder leading back to it is told.
  const int err = stack.OpenCounterpart(true, looked);
  // The lookup that found the counterpart tells its device, unless it found a link.
  if (looked && !looked->IsLink()) {
    Level& level = stack.Top();
    level.otherDevice = looked->device;
    level.otherDeviceKnown = true;
  }
  return err;
}

const FolderIndex* DataPass::BatchIndex(Level& level) {
  return IndexCounterpart(level) ? level.pair->index.get() : nullptr;
}

DataBuffers& DataPass::Buffers(int thread) {
  if (!buffers_[thread]) buffers_[thread] = std::make_unique<DataBuffers>();
  return *buffers_[thread];
}

bool DataPass::SameData(BatchEntry& file, DataBuffers& buffers) {
  return CompareFileData(
      state_,
      FileRef{file.listedFd, file.name.c_str(),
              file.listedStatusRead ? &file.listedStatus : nullptr, file.listedAsRegular},
      FileRef{file.otherFd, file.name.c_str(), &file.otherStatus}, buffers, &file.difference);
}

void DataPass::Run(const std::string& path1, const std::string& path2) {
  FileStatus top;
  if (state_.readsInFlight && platform_.Stat(kCurrentFolder, path2.c_str(), true, &top) == 0)
    ringDepth_ = InFlightReads::DepthFor(platform_, top.device);
  // A copy read from its drive always waits on it; one read through the cache may not.
  memoryAllowed_ = ringDepth_ > 0 && !state_.copyFromDevice && state_.readsFromMemory;
  fromMemory_.store(memoryAllowed_, std::memory_order_relaxed);
  state_.deviceReads.readsInFlight.store(false, std::memory_order_relaxed);
  if (!memoryAllowed_) InFlight();
  ForwardWalk::Run(path1, path2);
  // Every ticket was settled or passed over when the walk's findings closed.
  inFlight_.store(nullptr, std::memory_order_release);
  MutexLock lock(ringMutex_);
  ring_.reset();
}

InFlightReads* DataPass::InFlight() {
  if (InFlightReads* inFlight = inFlight_.load(std::memory_order_acquire)) return inFlight;
  if (ringDepth_ == 0) return nullptr;
  MutexLock lock(ringMutex_);
  if (!ringTried_) {
    ringTried_ = true;
    int err = 0;
    ring_ = InFlightReads::Open(platform_, ringDepth_, &err);
    inFlight_.store(ring_.get(), std::memory_order_release);
    state_.deviceReads.readsInFlight.store(ring_ != nullptr, std::memory_order_relaxed);
  }
  return ring_.get();
}

QuickData DataPass::QuickCheck(BatchEntry& file, int thread) {
  const FileRef first{file.listedFd, file.name.c_str(), nullptr, true};
  const FileRef second{file.otherFd, file.name.c_str(), nullptr, true};
  if (state_.recorded)
    return CompareListedFileData(state_, first, second, Buffers(thread), &file.difference);
  // Gone in flight, a run still looks at memory now and then: the tree's pages may be
  // there further on.
  const bool fromMemory =
      fromMemory_.load(std::memory_order_relaxed) ||
      (memoryAllowed_ && inFlightPairs_.fetch_add(1, std::memory_order_relaxed) % kLookAgain == 0);
  if (fromMemory) {
    const QuickData quick =
        CompareListedFileData(state_, first, second, Buffers(thread), &file.difference, true);
    if (quick != QuickData::NotInMemory) {
      if (misses_.load(std::memory_order_relaxed) != 0) misses_.store(0, std::memory_order_relaxed);
      if (!fromMemory_.load(std::memory_order_relaxed))
        fromMemory_.store(true, std::memory_order_relaxed);
      return quick;
    }
    if (misses_.fetch_add(1, std::memory_order_relaxed) + 1 >= kMissesForRing)
      fromMemory_.store(false, std::memory_order_relaxed);
  }
  if (InFlightReads* inFlight = InFlight()) {
    file.inFlight = inFlight->Start(state_, first, second, thread, file.otherDevice);
    if (file.inFlight) return QuickData::Undecided;  // Finish answers
  }
  return CompareListedFileData(state_, first, second, Buffers(thread), &file.difference);
}

void DataPass::CheckAhead(BatchEntry& file, int thread) {
  if (Stopped()) return;
  // Two files that both listings call regular are opened at once: no device or FIFO is
  // ever opened for a lookup spared. Anything else, and large files, are looked up.
  if (file.index && file.listedAsRegular && file.index->Find(file.name) == DT_REG) {
    const QuickData quick = QuickCheck(file, thread);
    if (file.inFlight || quick != QuickData::Undecided) {
      file.lookup = Lookup::Found;
      if (!file.inFlight) file.same = quick == QuickData::Same;
      return;
    }
  }
  LookAndCheck(file, thread);
}

void DataPass::LookAndCheck(BatchEntry& file, int thread) {
  file.lookup = Look(file.otherFd, file.name.c_str(), &file.otherStatus);
  MatchKinds(file);
  if (file.lookup != Lookup::Found) return;
  const FileStatus& status = file.otherStatus;
  // Two links taken as links: the structure pass compared their targets.
  if (state_.noDereference && status.IsLink()) return;
  file.deferred =
      !status.IsRegular() || status.size > static_cast<std::int64_t>(DataBuffers::kChunk);
  if (!file.deferred) file.same = SameData(file, Buffers(thread));
}

void DataPass::FolderAbsent(Level& /*level*/, const char* /*name*/, Lookup /*found*/) {
  ReportChanged(otherPath_, true);
}

void DataPass::ReportChanged(const std::string& path, bool folder, std::int64_t at) {
  if (state_.copiesReported.Contains(path)) return;
  // A folder that is gone cannot be listed: reported once, as any such folder.
  if (folder && !state_.foldersInError.insert(path).second) return;
  findings_.Call([this, path, folder, at] {
    Finding finding{folder ? FindingKind::Error : FindingKind::Data, folder, path, at};
    finding.changedDuringRun = true;
    ReportFinding(state_, port_, finding);
  });
}

void DataPass::ReportData(PairPaths& paths, const char* listedName, const char* otherName,
                          const BatchEntry& file, bool same, const DataDifference& difference) {
  if (same && !difference.changed) return;
  // MISSING, of another kind, of another SIZE (two links that lead nowhere, to targets of
  // other lengths, too) or of a status that could not be read: the structure pass has said
  // so, and data is compared only where the sizes agree.
  if (state_.copiesReported.Contains(paths.other)) return;
  if (difference.unreadable != 0) {
    ChildPath listedChild(paths.listed, listedName);
    Finding finding{FindingKind::Error, false,
                    difference.unreadable == 1 ? paths.listed : paths.other};
    finding.unreadable = true;
    ReportFinding(state_, port_, finding);
    return;
  }
  if (difference.changed) return ReportChanged(paths.other, false, difference.at);
  Finding finding = DataFinding(state_, paths.other, difference, FileRef{file.listedFd, listedName},
                                FileRef{file.otherFd, otherName});
  // Two links that lead nowhere, to other targets (the pair is of one kind).
  finding.link = ListedKind(file) == EntryKind::LinkToNowhere;
  ReportFinding(state_, port_, finding);
}

void DataPass::FileDone(BatchEntry& file) {
  if (!file.inFlight) return;
  inFlight_.load(std::memory_order_acquire)->Release(file.inFlight);
  file.inFlight = 0;
}

void DataPass::SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) {
  if (file.inFlight) {
    const QuickData quick =
        inFlight_.load(std::memory_order_acquire)->Finish(state_, file.inFlight, &file.difference);
    file.inFlight = 0;
    if (quick == QuickData::Undecided) {
      file.difference = {};
      LookAndCheck(file, 0);
    } else {
      file.same = quick == QuickData::Same;
    }
  }
  if (file.lookup == Lookup::Absent && state_.names.Pairs())
    return SettlePairedFile(pair, paths, file);
  ChildPath otherChild(paths.other, file.name.c_str());
  if (file.lookup != Lookup::Found) return ReportChanged(paths.other, false);
  // A name that the copy merged into another is MISSING: found, but not its own entry.
  if (MergedInto(pair, file.listedFd, file.otherFd, file.name.c_str())) return;
  // Large files one at a time on the worker, so that two long streams never compete for
  // one disk.
  if (file.deferred) file.same = SameData(file, Buffers(0));
  ReportData(paths, file.name.c_str(), file.name.c_str(), file, file.same, file.difference);
}

void DataPass::SettlePairedFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) {
  const NamePartner* partner = Partner(pair, file.listedFd, file.otherFd, 0, file.name.c_str());
  if (Stopped()) return;  // the pairing was cut short: its answer is no answer
  const bool paired = partner && partner->paired;
  ChildPath otherChild(paths.other, paired ? partner->name.c_str() : file.name.c_str());
  FileStatus other;
  if (!paired || Look(file.otherFd, partner->name.c_str(), &other) != Lookup::Found)
    return ReportChanged(paths.other, false);
  // MISSING, of another kind or of another SIZE: the structure pass has said so.
  if (state_.copiesReported.Contains(paths.other)) return;
  const FileRef first{file.listedFd, file.name.c_str(),
                      file.listedStatusRead ? &file.listedStatus : nullptr, file.listedAsRegular};
  DataDifference difference;
  const bool same = CompareFileData(
      state_, first, FileRef{file.otherFd, partner->name.c_str(), &other}, Buffers(0), &difference);
  ReportData(paths, file.name.c_str(), partner->name.c_str(), file, same, difference);
}

void DataPass::SettleEnd(Pending& end, bool /*reports*/) {
  // The pair's index leaves the budget; its descriptors close with `end`.
  indexBytes_ -= end.pair->indexBytes;
}

bool DataPass::IndexCounterpart(Level& level) {
  FolderPair& pair = *level.pair;
  if (pair.indexState != FolderPair::Index::Unread)
    return pair.indexState == FolderPair::Index::Read;
  // Worth a listing only for a few files at least; a later batch may have them.
  if (findings_.RegularInBatch() < 2) return false;
  pair.indexState = FolderPair::Index::None;  // unless the index is read below
  FolderListing& listing = level.CounterpartListing().Get();
  if (listing.fd < 0 || !level.listedKnown) return false;
  if (!level.otherDeviceKnown) {
    FileStatus status;
    if (platform_.StatOpen(listing.fd, &status) != 0) return false;
    level.otherDevice = status.device;
    level.otherDeviceKnown = true;
  }
  // Asked of the folders themselves where the mount table has no line for their devices (a
  // btrfs subvolume).
  FileSystems& fileSystems = state_.fileSystems;
  if (!FillsWholeReads(
          fileSystems.Type(platform_, level.listedId.device, level.Listing().Get().fd, ".")) ||
      !FillsWholeReads(fileSystems.Type(platform_, level.otherDevice, listing.fd, ".")))
    return false;
  pair.index = std::make_unique<FolderIndex>();
  FolderIndex& index = *pair.index;
  for (;;) {
    FolderEntry entry;
    const int next = Stopped() ? -EINTR : platform_.NextEntry(listing, &entry);
    if (next == 0) break;
    // A listing that fails (or a stop) here says nothing: the lookups answer instead.
    if (next < 0 || index.Bytes() + indexBytes_ > kIndexBudget) {
      pair.index.reset();
      return false;
    }
    if (!IsDots(entry.name)) index.Add(entry.name, entry.type);
  }
  // The listing is read to its end: its buffer goes back at once, not when the level ends.
  listing.ReleaseBuffer();
  index.Seal();
  pair.indexBytes = static_cast<std::uint32_t>(index.Bytes());
  if (pair.indexBytes + indexBytes_ > kIndexBudget) {
    pair.index.reset();
    return false;
  }
  indexBytes_ += pair.indexBytes;
  pair.indexState = FolderPair::Index::Read;
  return true;
}

}  // namespace kelvara
