// The quick data check of small pairs with their reads in flight: many pairs' files are
// read at once through the kernel's queue of reads (ReadRing.h), both sides of a pair
// together, so that a drive that answers many requests at once is kept busy where reads
// one at a time would leave it waiting. The pairs are opened, and the copy's file readied
// and its read proven (ChunkChecks.h: ReadyCopy), exactly as the one-at-a-time check does;
// only the reads go in flight, each into a place of its own made once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "checks/FileChecks.h"
#include "system/Mutex.h"
#include "system/ReadRing.h"

namespace kelvara {

struct VerifyState;

class InFlightReads {
 public:
  // The room for each file's read: a pair whose copy is larger is left to the usual check.
  static constexpr std::size_t kRoom = 64 * 1024;
  // Pairs in flight at most, on a drive that answers many at once.
  static constexpr unsigned kDeepest = 32;
  // Tickets that may be held at once: more than the files a walk runs ahead.
  static constexpr std::uint64_t kTickets = 4096;

  // How many pairs go in flight for a copy on `device`: kDeepest on solid-state and NVMe
  // drives, virtio disks (which call themselves rotational) and anything not a block
  // device, within the device's own queue; one on a spinning disk, whose head would only
  // seek between the files.
  static unsigned DepthFor(Platform& platform, std::uint64_t device);

  // The reads of `depth` pairs in flight through `platform`'s ring, their places made now;
  // nullptr with *err set when the ring is missing or refused. Worker thread.
  static std::unique_ptr<InFlightReads> Open(Platform& platform, unsigned depth, int* err);
  // Waits for every read still in flight, then closes their files. Worker thread, once no
  // other thread uses it.
  ~InFlightReads();
  InFlightReads(const InFlightReads&) = delete;
  InFlightReads& operator=(const InFlightReads&) = delete;

  // Starts the quick check of a pair that both listings call regular files, on a file
  // system whose reads of a regular file end short only at its end: opens both, readies the
  // copy (counting its proof) and puts both reads in flight. A ticket for Finish, or 0 with
  // nothing counted when the pair is for the usual check (a side that cannot be opened, a
  // copy that is no regular file or outgrows kRoom) or no place is free: the helper
  // (`thread` 1) waits a little for one, the worker never. A pair is compared by whichever
  // thread takes in its reads, and its place is free at once. Either thread.
  // `copyDevice`: the device of the copy's folder, when known: where its files are known to
  // be read directly, the copy's file is opened so at once.
  std::uint64_t Start(VerifyState& state, const FileRef& first, const FileRef& second, int thread,
                      std::optional<std::uint64_t> copyDevice = std::nullopt);
  // The answer of the started check `ticket`, as CompareListedFileData gives it; Undecided
  // when the usual check must decide (a file that outgrew its room meanwhile, a read the
  // kernel gave up), whose count of the copy's read is then taken back: the usual check
  // counts it. Frees the ticket. Worker thread.
  QuickData Finish(VerifyState& state, std::uint64_t ticket, DataDifference* difference);
  // Gives up the started check `ticket` whose answer is not wanted (after a stop, or in a
  // pair passed over). Worker thread.
  void Release(std::uint64_t ticket);
  // Whether every place is taken. Either thread.
  bool Full() const { return freeCount_.load(std::memory_order_relaxed) == 0; }

 private:
  struct Place {
    char* room[2] = {};  // kRoom each, aligned for direct reads
    int fd[2] = {-1, -1};
    int result[2] = {};
    int pending = 0;  // reads in flight
    std::uint64_t ticket = 0;
  };
  // A ticket's answer: Pending until its pair is compared, then Done, or Free once taken;
  // Dropped when released before its answer came.
  enum TicketState : int { kFree, kPending, kDone, kDropped };
  struct Ticket {
    std::atomic<int> state{kFree};
    QuickData answer = QuickData::Same;
    DataDifference difference;
    CopyCount counted;  // what the readying of the copy's file counted
  };

  InFlightReads(Platform& platform, std::unique_ptr<ReadRing> ring, unsigned depth);
  // A free place, or -1: the helper waits a little for one, taking in reads meanwhile.
  int TakePlace(VerifyState& state, int thread) EXCLUDES(mutex_, reaping_);
  // Closes the files of a place and puts it in the free list. Either thread.
  void Free(int place) EXCLUDES(mutex_);
  // Takes in one ended read, waiting at most `nanoseconds`, and compares a pair whose reads
  // have both ended (none without `state`: the places are only emptied); false when none
  // ended. Either thread.
  bool ReapOne(VerifyState* state, std::int64_t nanoseconds) EXCLUDES(mutex_, reaping_);
  // The comparison of a place whose reads have ended, into its ticket.
  void Settle(VerifyState& state, Place& place);
  // Hands over reads that the kernel did not take at once.
  void SubmitLeft() EXCLUDES(mutex_);

  struct AlignedDelete {
    void operator()(char* space) const;
  };
  Platform& platform_;
  std::unique_ptr<char[], AlignedDelete> space_;
  std::vector<Place> places_;
  std::unique_ptr<Ticket[]> tickets_;
  std::atomic<std::uint64_t> nextTicket_{1};
  // Reads are queued and submitted under mutex_, and taken in under reaping_.
  std::unique_ptr<ReadRing> ring_;
  Mutex mutex_;
  Mutex reaping_;
  std::vector<int> free_ GUARDED_BY(mutex_);
  // Whether a read queued could not be handed to the kernel yet.
  bool unsubmitted_ GUARDED_BY(mutex_) = false;
  unsigned queuedPairs_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::size_t> freeCount_{0};  // free_'s size, read without the lock
};

}  // namespace kelvara
