// The quick data check of small pairs with their reads in flight.
#include "walk/InFlightReads.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "checks/ChunkChecks.h"
#include "report/VerifyState.h"
#include "system/FileSystems.h"

namespace kelvara {
namespace {

static_assert(InFlightReads::kRoom % kDirectAlignmentAtMost == 0);
static_assert(InFlightReads::kRoom < DataBuffers::kChunk);

// How long a wait for a read lasts before a stop is looked at again.
constexpr std::int64_t kReapSlice = 20'000'000;
// Pairs queued before the kernel is called to take them.
constexpr unsigned kPairsPerSubmit = 4;
// How long the helper waits for a free place before it checks the pair itself.
constexpr auto kPlaceWait = std::chrono::milliseconds(50);

std::uint64_t TagOf(int place, int side) {
  return static_cast<std::uint64_t>(place) * 2 + static_cast<std::uint64_t>(side);
}

// A read that the kernel gave up on for want of resources or by cancellation says nothing of
// the file: the usual check reads it again.
bool GaveUp(int result) {
  return result == -EAGAIN || result == -EINTR || result == -ECANCELED;
}

bool Stopped(const VerifyState& state) {
  return state.abortRequested.load(std::memory_order_relaxed);
}

}  // namespace

unsigned InFlightReads::DepthFor(Platform& platform, std::uint64_t device) {
  const std::string uevent = platform.BlockDeviceFact(device, "uevent");
  if (uevent.empty()) return kDeepest;  // no block device: memory, network, FUSE
  const std::size_t at = uevent.find("DEVNAME=");
  const std::string name = at == std::string::npos ? "" : uevent.substr(at + 8);
  const bool flash = name.starts_with("nvme") || name.starts_with("vd") ||
                     platform.BlockDeviceFact(device, "queue/rotational").starts_with('0');
  if (!flash) return 1;
  const long requests = std::atol(platform.BlockDeviceFact(device, "queue/nr_requests").c_str());
  if (requests > 0 && requests < static_cast<long>(kDeepest))
    return static_cast<unsigned>(requests);
  return kDeepest;
}

void InFlightReads::AlignedDelete::operator()(char* space) const {
  ::operator delete[](space, std::align_val_t{kDirectAlignmentAtMost});
}

InFlightReads::InFlightReads(Platform& platform, std::unique_ptr<ReadRing> ring, unsigned depth)
    : platform_(platform),
      space_(static_cast<char*>(
          ::operator new[](depth * 2 * kRoom, std::align_val_t{kDirectAlignmentAtMost}))),
      places_(depth),
      tickets_(std::make_unique<Ticket[]>(kTickets)),
      ring_(std::move(ring)) {
  MutexLock lock(mutex_);
  for (unsigned place = 0; place < depth; ++place) {
    places_[place].room[0] = space_.get() + place * 2 * kRoom;
    places_[place].room[1] = places_[place].room[0] + kRoom;
    // Taken from the back: the first places first.
    free_.push_back(static_cast<int>(depth - 1 - place));
  }
  freeCount_.store(free_.size(), std::memory_order_relaxed);
}

std::unique_ptr<InFlightReads> InFlightReads::Open(Platform& platform, unsigned depth, int* err) {
  if (depth == 0) depth = 1;
  std::unique_ptr<ReadRing> ring = platform.OpenReadRing(depth * 2, err);
  if (!ring) return nullptr;
  return std::unique_ptr<InFlightReads>(new InFlightReads(platform, std::move(ring), depth));
}

InFlightReads::~InFlightReads() {
  // The kernel may still write into the places: nothing goes before its reads have ended.
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (free_.size() == places_.size()) return;
    }
    SubmitLeft();
    ReapOne(nullptr, kReapSlice);
  }
}

void InFlightReads::SubmitLeft() {
  MutexLock lock(mutex_);
  if (!unsubmitted_) return;
  unsubmitted_ = ring_->Submit() != 0;
  if (!unsubmitted_) queuedPairs_ = 0;
}

int InFlightReads::TakePlace(VerifyState& state, int thread) {
  const auto until = std::chrono::steady_clock::now() + kPlaceWait;
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (!free_.empty()) {
        const int place = free_.back();
        free_.pop_back();
        freeCount_.store(free_.size(), std::memory_order_relaxed);
        return place;
      }
    }
    // Reads that have ended free their places; the worker takes in what has ended but
    // never waits.
    if (ReapOne(&state, 0)) continue;
    if (thread == 0 || Stopped(state) || std::chrono::steady_clock::now() >= until) return -1;
    SubmitLeft();
    ReapOne(&state, kReapSlice);
  }
}

void InFlightReads::Free(int place) {
  Place& it = places_[place];
  for (int& fd : it.fd) {
    if (fd >= 0) platform_.Close(fd);
    fd = -1;
  }
  MutexLock lock(mutex_);
  free_.push_back(place);
  freeCount_.store(free_.size(), std::memory_order_relaxed);
}

std::uint64_t InFlightReads::Start(VerifyState& state, const FileRef& first, const FileRef& second,
                                   int thread, std::optional<std::uint64_t> copyDevice) {
  Platform& platform = *state.platform;
  const int place = TakePlace(state, thread);
  if (place < 0) return 0;
  Place& it = places_[place];
  const bool fromDevice = state.copyFromDevice;
  // Where the copy's folder is known to read directly, its file is opened so: the readying
  // then has nothing to change.
  bool direct =
      fromDevice && copyDevice && state.fileSystems.KnownCopyRead(*copyDevice) == CopyRead::Direct;
  int err = platform.OpenFile(first.folderFd, first.name, &it.fd[0]);
  if (err == 0 && direct) {
    err = platform.OpenFileDirect(second.folderFd, second.name, &it.fd[1]);
    if (err == EINVAL) direct = false;  // a file that refuses: readied the usual way
  }
  if (err == 0 && !direct) err = platform.OpenFile(second.folderFd, second.name, &it.fd[1]);
  if (err != 0) {
    Free(place);
    return 0;
  }
  // A copy read from its drive is readied by its status, which also says whether it fits;
  // one read through the cache needs none: a copy that fills its room is left to the usual
  // check, and its count taken back.
  CopyCount counted;
  if (fromDevice) {
    FileStatus status;
    if (platform.StatOpen(it.fd[1], &status) != 0 || !status.IsRegular() ||
        status.size >= static_cast<std::int64_t>(kRoom)) {
      Free(place);
      return 0;
    }
    ReadyCopy(state, it.fd[1], &status, &counted, direct);
  } else {
    ReadyCopy(state, it.fd[1], nullptr, &counted);
  }
  const std::uint64_t ticket = nextTicket_.fetch_add(1, std::memory_order_relaxed);
  tickets_[ticket % kTickets].state.store(kPending, std::memory_order_relaxed);
  tickets_[ticket % kTickets].counted = counted;
  it.ticket = ticket;
  it.pending = 2;
  it.result[0] = it.result[1] = 0;
  MutexLock lock(mutex_);
  for (int side : {0, 1})
    if (ring_->QueueRead(it.fd[side], it.room[side], kRoom, TagOf(place, side)) != 0) {
      // The ring has room for every place's two reads: a refusal here is the kernel's.
      it.result[side] = -EAGAIN;
      --it.pending;
    }
  if (it.pending == 0) {
    lock.Unlock();
    Settle(state, it);
    Free(place);
    return ticket;
  }
  // Reads go to the kernel a few pairs at a time, one call for them all; whoever waits for a
  // read hands over what is queued first.
  if (++queuedPairs_ >= kPairsPerSubmit) {
    unsubmitted_ = ring_->Submit() != 0;
    queuedPairs_ = unsubmitted_ ? queuedPairs_ : 0;
  } else {
    unsubmitted_ = true;
  }
  return ticket;
}

bool InFlightReads::ReapOne(VerifyState* state, std::int64_t nanoseconds) {
  MutexLock lock(reaping_);
  std::uint64_t tag = 0;
  int result = 0;
  if (ring_->Reap(nanoseconds, &tag, &result) != 1) return false;
  const int place = static_cast<int>(tag / 2);
  if (place < 0 || static_cast<std::size_t>(place) >= places_.size()) return true;
  Place& it = places_[place];
  it.result[tag % 2] = result;
  if (--it.pending > 0) return true;
  lock.Unlock();
  if (state) Settle(*state, it);
  Free(place);
  return true;
}

void InFlightReads::Settle(VerifyState& state, Place& place) {
  Ticket& ticket = tickets_[place.ticket % kTickets];
  int expected = kPending;
  // A ticket released meanwhile wants no answer.
  if (ticket.state.load(std::memory_order_acquire) == kDropped) {
    ticket.state.store(kFree, std::memory_order_relaxed);
    return;
  }
  const int got1 = place.result[0], got2 = place.result[1];
  QuickData answer = QuickData::Same;
  DataDifference difference;
  if (GaveUp(got1) || GaveUp(got2) || got2 == static_cast<int>(kRoom)) {
    answer = QuickData::Undecided;  // a copy that grew since its status was read, too
  } else if (got1 < 0 || got2 < 0) {
    answer = QuickData::Differ;  // a read error is never a match
    difference.unreadable = got1 < 0 ? 1 : 2;
  } else if (got1 == static_cast<int>(kRoom)) {
    // The first file fills its room, the copy was smaller: sizes that differ are the
    // status check's business, or news of a copy that changed since.
    difference.changed = true;
    difference.at = got2;
  } else {
    // Both reads are short, so both hold their files' ends.
    bool more = false;
    switch (CompareChunks(state, place.room[0], place.room[1], static_cast<std::size_t>(got1),
                          static_cast<std::size_t>(got2), 0, &more, &difference.at)) {
      case Contents::Differ:
        answer = QuickData::Differ;
        break;
      case Contents::Lengths:
        answer = QuickData::Differ;
        difference.changed = true;
        break;
      case Contents::Same:
      case Contents::Stopped:
        break;
    }
  }
  ticket.answer = answer;
  ticket.difference = difference;
  if (!ticket.state.compare_exchange_strong(expected, kDone, std::memory_order_acq_rel))
    ticket.state.store(kFree, std::memory_order_relaxed);  // dropped while compared
}

void InFlightReads::Release(std::uint64_t ticket) {
  Ticket& it = tickets_[ticket % kTickets];
  int expected = kPending;
  if (!it.state.compare_exchange_strong(expected, kDropped, std::memory_order_acq_rel))
    it.state.store(kFree, std::memory_order_relaxed);  // its answer had come
}

QuickData InFlightReads::Finish(VerifyState& state, std::uint64_t ticket,
                                DataDifference* difference) {
  Ticket& it = tickets_[ticket % kTickets];
  while (it.state.load(std::memory_order_acquire) != kDone) {
    if (ReapOne(&state, 0)) continue;
    SubmitLeft();
    if (ReapOne(&state, kReapSlice)) continue;
    if (Stopped(state)) {
      Release(ticket);
      if (difference) *difference = {};
      return QuickData::Same;  // a stop leaves the pair as it is
    }
  }
  if (difference) *difference = it.difference;
  const QuickData answer = it.answer;
  // The usual check counts the copy's read again, whatever this one counted.
  if (answer == QuickData::Undecided) state.deviceReads.Add(it.counted, -1);
  it.state.store(kFree, std::memory_order_relaxed);
  return answer;
}

}  // namespace kelvara
