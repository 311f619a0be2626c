// The findings of a forward pass in listing order, while the checks of its files run ahead
// on two threads.
//
// The walk gathers the files of the folder being listed into batches, whose checks run for
// many folders at once, on the worker and the helper; the findings wait meanwhile (see
// Pending). They are settled, in walk order, whenever enough waits, before anything that
// needs them settled (a level that may be closed beyond the budget or reopened, a reverse
// call made at once), and at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/EntryMetadata.h"
#include "checks/FileChecks.h"
#include "checks/StatusCheck.h"
#include "report/Finding.h"
#include "system/Platform.h"
#include "system/Sha256.h"
#include "system/WorkAhead.h"
#include "walk/FolderIndex.h"
#include "walk/FolderPair.h"
#include "walk/TreeDescent.h"

namespace kelvara {

class WindowPort;
struct VerifyState;

// What a lookup in the counterpart found: an entry of the same kind, none, an entry of
// another kind (EntryKinds.h: as if none), an entry listed under another name that stands
// for another of the listed names (ForwardWalk::MergedInto: as if none), or a failure.
enum class Lookup { Found, Absent, OtherKind, Merged, Failed };

// A file of the folder being listed, gathered in a batch whose look-ups and checks run
// on two threads; the walk reports the results afterwards, in listing order.
struct BatchEntry {
  std::string name;
  bool listedAsRegular = false;           // the listing says a regular file
  unsigned char listedType = DT_UNKNOWN;  // what the listing says it is (d_type)
  bool listedStatusRead = false;          // the walk read its status through it, in listedStatus
  FileStatus listedStatus;
  Lookup lookup = Lookup::Absent;   // what the counterpart holds under the name
  FileStatus otherStatus;           // the counterpart entry's own status, when found
  StatusReading statuses;           // structure pass: the status check's reading
  EntryMetadata metadata[2];        // structure pass with compareMetadata: both sides'
  bool deferred = false;            // data pass: for the worker to compare alone
  bool same = true;                 // data pass: the data check's answer
  DataDifference difference;        // data pass: what the data check found besides
  int listedFd = -1, otherFd = -1;  // the folders of the entry's pair
  // The device of the counterpart's folder, when the walk knows it.
  std::optional<std::uint64_t> otherDevice;
  std::uint64_t inFlight = 0;          // data pass: the ticket of its reads in flight, if any
  const FolderIndex* index = nullptr;  // data pass: the counterpart's listing, when read
  // Record pass: the checksum of the contents, the errno value of what could not be read,
  // and the target of a link that leads nowhere.
  Sha256Digest digest{};
  int readError = 0;
  std::string linkTarget;
};

// What the walk has left for its findings, in walk order. Files wait for their checks; a
// finding of the walk waits for the files before it; a folder pair's end waits for its
// files, and then (structure pass) makes the pair's reverse call with the descriptors that
// the walk has handed over, or (data pass) closes them.
struct Pending {
  enum class Kind { Files, Finding, End, Call };
  explicit Pending(Kind kind) : kind(kind) {}
  Kind kind;
  std::shared_ptr<FolderPair> pair;          // Files, End
  std::uint64_t first = 0, count = 0;        // Files: their numbers in the ring
  FindingKind finding = FindingKind::Error;  // Finding; Error: a folder that cannot be listed
  bool folder = false;
  std::string path;
  std::string sameNameAs;  // Finding: as Finding's, with its match
  NameMatch nameMatch = NameMatch::None;
  bool secondFoldsCase = false;
  bool merged = false;
  // End: the pair's name (and its counterpart's, NameIn(1)), the level the walk popped,
  // and the folders above it.
  std::string name, otherName;
  std::unique_ptr<PoppedLevel> popped;
  int listedParent = -1, otherParent = -1;
  // Call: what the pass does at this point of the walk order.
  std::function<void()> call;
};

// What a pass makes of its files and of its pairs' ends.
class PassSettling {
 public:
  // The check of one file, run ahead on the worker (thread 0) or the helper (thread 1).
  virtual void CheckAhead(BatchEntry& file, int thread) = 0;
  // Reports what the check of a file of `pair`, at `paths`, found, in listing order; its
  // counterpart's lookup did not fail. Worker thread.
  virtual void SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) = 0;
  // The end of a pair whose files are settled; `reports` is false after a stop, or while a
  // pair whose lookups failed is passed over. Worker thread.
  virtual void SettleEnd(Pending& end, bool reports) = 0;
  // A file of a batch that has been settled, or passed over unsettled (after a stop, or in
  // a pair whose lookups failed): what its check still holds may go. Worker thread.
  virtual void FileDone(BatchEntry& /*file*/) {}
  // Whether the checks running ahead wait for settled files to give back what they hold:
  // the walk then settles what it may at once rather than when its bounds are reached.
  // Worker thread.
  virtual bool Crowded() const { return false; }

 protected:
  ~PassSettling() = default;
};

class OrderedFindings {
 public:
  OrderedFindings(VerifyState& state, WindowPort& port, PassSettling& pass)
      : state_(state), port_(port), pass_(pass) {}

  // From now on findings queue behind what waits.
  void Open() { queueing_ = true; }
  // Settles everything that waits (every check ends first; after a stop each ends at once)
  // and ends the helper. Findings are reported at once from now on.
  void Close();

  // Numbers a file of the listing into the batch; true when the batch is full. `followed`:
  // the status just read through the entry, if any.
  bool Gather(const FolderEntry& entry, const FileStatus* followed);
  bool BatchEmpty() const { return filesNumbered_ == batchFirst_; }
  // How many files of the batch the listing calls regular.
  std::size_t RegularInBatch();
  // The batch of `level` waits for its checks and findings; `index`, the counterpart's
  // listing, when read, spares lookups.
  void QueueBatch(Level& level, const FolderIndex* index);
  // The end of a pair, popped into `end`, comes after its files; `parent` is the level
  // above it.
  void QueueEnd(Level& parent, Pending&& end);
  // Takes the worker's share of the checks and settles what it may; waits when what waits
  // has grown to its bounds: ended pairs' descriptors within the descent's budget.
  void Advance(const LevelStack& stack);
  // Settles everything that waits, doing or waiting for the checks first.
  void SettleAll() { Settle(true); }

  // Reports a finding, or queues it behind what waits.
  void Report(FindingKind kind, bool folder, const std::string& path);
  void Report(const Finding& finding);
  // Makes `call` now, or queues it behind what waits; not after a stop.
  void Call(std::function<void()> call);
  // Reports a folder that cannot be listed or searched, once in a run.
  void ReportUnlistable(const std::string& path);
  bool Reported(const std::string& path) const;
  // The paths of `pair`, as PairPaths::Reach gives them. Worker thread, while settling.
  PairPaths& PathsOf(const std::shared_ptr<FolderPair>& pair) {
    paths_.Reach(pair);
    return paths_;
  }

 private:
  bool Stopped() const;
  BatchEntry& File(std::uint64_t number) { return files_[number & (kFilesAhead - 1)]; }
  WorkAhead& Ahead();
  // Reports what waits, in walk order, as far as the checks are done; with `all`, does or
  // waits for the rest first.
  void Settle(bool all);
  // Whether the checks of `item`'s files are done; with `wait`, does or waits until so.
  bool Ready(const Pending& item, bool wait);
  // Whether `item` is reported: not after a stop, nor while a pair whose lookups failed
  // is passed over down to its end.
  bool Reports(const Pending& item);
  void SettleFiles(const Pending& item);

  static constexpr std::size_t kPendingAtMost = 1024;
  static constexpr std::uint64_t kFilesAhead = 1024;  // a power of two
  static constexpr std::uint64_t kShareAbove = 256;   // the worker checks beyond this many
  static constexpr std::uint64_t kBatch = 64;         // files at most in a batch

  VerifyState& state_;
  WindowPort& port_;
  PassSettling& pass_;
  // What waits for its findings and how many ended pairs among it; the files whose checks
  // run ahead, by number: those numbered, the first of the batch not yet queued, and those
  // settled; whether findings queue; the pair whose lookups failed, when the findings after
  // that failure until the pair's end are being passed over.
  std::deque<Pending> pending_;
  std::size_t pendingEnds_ = 0;
  std::vector<BatchEntry> files_;
  std::uint64_t filesNumbered_ = 0, batchFirst_ = 0, filesSettled_ = 0;
  bool queueing_ = false;
  std::shared_ptr<FolderPair> cutting_;
  PairPaths paths_;                   // of the pair being settled
  std::unique_ptr<WorkAhead> ahead_;  // last: its helper ends before anything it uses
};

}  // namespace kelvara
