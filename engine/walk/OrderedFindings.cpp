// The findings of a forward pass, settled in listing order.
#include "walk/OrderedFindings.h"

#include <algorithm>
#include <utility>

#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"

namespace kelvara {

namespace {

// Rebuilds the Finding that Report(const Finding&) split into the queued item's fields.
Finding FindingOf(const Pending& item) {
  Finding finding{item.finding, item.folder, item.path};
  finding.sameNameAs = item.sameNameAs;
  finding.nameMatch = item.nameMatch;
  finding.secondFoldsCase = item.secondFoldsCase;
  finding.merged = item.merged;
  return finding;
}

}  // namespace

bool OrderedFindings::Stopped() const {
  return state_.abortRequested.load(std::memory_order_relaxed);
}

// Waits for and settles everything still queued. Once queueing_ is false, later reports go
// straight out.
void OrderedFindings::Close() {
  Settle(true);
  queueing_ = false;
  cutting_.reset();
  ahead_.reset();
}

// Built on first use: the ring of kFilesAhead entries, and workers that check each published file
// number through pass_.CheckAhead.
WorkAhead& OrderedFindings::Ahead() {
  if (!ahead_) {
    files_.resize(kFilesAhead);
    ahead_ = std::make_unique<WorkAhead>(
        *state_.platform,
        [this](std::uint64_t number, int thread) { pass_.CheckAhead(File(number), thread); },
        kFilesAhead);
  }
  return *ahead_;
}

bool OrderedFindings::Gather(const FolderEntry& entry, const FileStatus* followed) {
  Ahead();
  // The ring is full of files waiting: the queued ones are settled, which frees all but
  // the batch's own places.
  if (filesNumbered_ - filesSettled_ == kFilesAhead) Settle(true);
  // File numbers only grow; each place is reset before reuse so nothing from its earlier file is
  // left.
  BatchEntry& file = File(filesNumbered_++);
  file = BatchEntry{};
  file.name = entry.name;
  file.listedAsRegular = entry.type == DT_REG;
  file.listedType = entry.type;
  if (followed) {
    file.listedStatus = *followed;
    file.listedStatusRead = true;
  }
  // True once the batch holds kBatch files, the sign for the caller to queue it.
  return filesNumbered_ - batchFirst_ == kBatch;
}

std::size_t OrderedFindings::RegularInBatch() {
  std::size_t regular = 0;
  for (std::uint64_t number = batchFirst_; number < filesNumbered_; ++number)
    regular += File(number).listedAsRegular;
  return regular;
}

// Every entry gets its descriptors, device and index before Publish, so workers never see an entry
// that is only partly filled. The other device is set only when it is known.
void OrderedFindings::QueueBatch(Level& level, const FolderIndex* index) {
  if (BatchEmpty()) return;
  Pending& item = pending_.emplace_back(Pending::Kind::Files);
  item.pair = level.pair;
  item.first = batchFirst_;
  item.count = filesNumbered_ - batchFirst_;
  const int listedFd = level.Listing().Get().Fd(), otherFd = level.CounterpartFd();
  const std::optional<std::uint64_t> otherDevice =
      level.otherDeviceKnown ? std::optional(level.otherDevice) : std::nullopt;
  for (std::uint64_t number = batchFirst_; number < filesNumbered_; ++number) {
    BatchEntry& file = File(number);
    file.listedFd = listedFd;
    file.otherFd = otherFd;
    file.otherDevice = otherDevice;
    file.index = index;
  }
  batchFirst_ = filesNumbered_;
  ahead_->Publish(filesNumbered_);
}

void OrderedFindings::QueueEnd(Level& parent, Pending&& end) {
  // The level's listing is done with; only its descriptor serves the end.
  end.popped->listing.Get().ReleaseBuffer();
  end.listedParent = parent.Listing().Get().Fd();
  end.otherParent = parent.CounterpartFd();
  pending_.push_back(std::move(end));
  ++pendingEnds_;
}

void OrderedFindings::Advance(const LevelStack& stack) {
  // Settles with waiting when the queue is long, when pending ends reach half the stack budget (at
  // least 1; a budget of 10 settles at 5), or when the pass is crowded. Otherwise it settles only
  // what is already done.
  if (ahead_) ahead_->Share(kShareAbove);
  Settle(pending_.size() >= kPendingAtMost ||
         pendingEnds_ >= std::max<std::size_t>(1, stack.Budget() / 2) || pass_.Crowded());
}

bool OrderedFindings::Ready(const Pending& item, bool wait) {
  // Only file batches wait for workers. With wait the call blocks on each file; without it, the
  // first unfinished file stops the check.
  if (item.kind != Pending::Kind::Files) return true;
  for (std::uint64_t number = item.first; number < item.first + item.count; ++number) {
    if (wait)
      ahead_->Finish(number);
    else if (!ahead_->Done(number))
      return false;
  }
  return true;
}

bool OrderedFindings::Reports(const Pending& item) {
  // After a stop the walk reports nothing more, as it would have passed over the rest.
  if (Stopped()) return false;
  // A pair whose lookups failed is listed no further: nothing found after the failure
  // counts, down to the pair's end.
  if (cutting_ && !(item.kind == Pending::Kind::End && item.pair == cutting_)) return false;
  // Reached on a normal item or at the cut pair's own End, which reports and lets later items
  // report again.
  cutting_.reset();
  return true;
}

void OrderedFindings::Settle(bool all) {
  // While settling, reports made by the pass go out directly. Stopping at the first item not ready
  // keeps listing order.
  queueing_ = false;
  while (!pending_.empty() && Ready(pending_.front(), all)) {
    Pending& item = pending_.front();
    const bool reports = Reports(item);
    switch (item.kind) {
      case Pending::Kind::Files:
        // The ring places are freed, and FileDone runs for each file whether it reports or not.
        filesSettled_ = item.first + item.count;
        if (reports) SettleFiles(item);
        for (std::uint64_t number = item.first; number < item.first + item.count; ++number)
          pass_.FileDone(File(number));
        break;
      case Pending::Kind::Finding:
        if (!reports)
          break;
        else if (item.finding == FindingKind::Error)
          ReportUnlistable(item.path);
        else
          ReportFinding(state_, port_, FindingOf(item));
        break;
      case Pending::Kind::End:
        --pendingEnds_;
        pass_.SettleEnd(item, reports);
        break;
      case Pending::Kind::Call:
        if (reports) item.call();
        break;
    }
    pending_.pop_front();
  }
  queueing_ = true;
}

void OrderedFindings::SettleFiles(const Pending& item) {
  PairPaths& paths = PathsOf(item.pair);
  for (std::uint64_t number = item.first; number < item.first + item.count; ++number) {
    if (Stopped()) return;
    BatchEntry& file = File(number);
    // The first failed lookup reports the other folder and cuts the rest of the pair's batches.
    if (file.lookup == Lookup::Failed) {
      ReportUnlistable(paths.other);
      cutting_ = item.pair;
      return;
    }
    pass_.SettleFile(*item.pair, paths, file);
  }
}

void OrderedFindings::Report(FindingKind kind, bool folder, const std::string& path) {
  Report(Finding{kind, folder, path});
}

void OrderedFindings::Report(const Finding& finding) {
  // While queueing, a finding waits behind earlier items so it comes out in listing order.
  if (!queueing_) {
    ReportFinding(state_, port_, finding);
    return;
  }
  Pending& item = pending_.emplace_back(Pending::Kind::Finding);
  item.finding = finding.kind;
  item.folder = finding.folder;
  item.path = finding.path;
  item.sameNameAs = finding.sameNameAs;
  item.nameMatch = finding.nameMatch;
  item.secondFoldsCase = finding.secondFoldsCase;
  item.merged = finding.merged;
}

void OrderedFindings::Call(std::function<void()> call) {
  // After a stop the call is dropped, not run.
  if (Stopped()) return;
  if (!queueing_) {
    call();
    return;
  }
  pending_.emplace_back(Pending::Kind::Call).call = std::move(call);
}

void OrderedFindings::ReportUnlistable(const std::string& path) {
  if (Stopped()) return;  // a listing or a lookup that a stop cut short failed at nothing
  // A queued error returns here at settling with queueing_ false; foldersInError then reports each
  // folder once.
  if (queueing_)
    Report(FindingKind::Error, true, path);
  else if (state_.foldersInError.insert(path).second)
    ReportFinding(state_, port_, FindingKind::Error, true, path);
}

bool OrderedFindings::Reported(const std::string& path) const {
  return state_.foldersInError.contains(path);
}

}  // namespace kelvara
