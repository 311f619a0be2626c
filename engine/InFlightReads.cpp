// The quick data check of small pairs with their reads in flight.
#include "InFlightReads.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "ChunkChecks.h"
#include "FileSystems.h"
#include "VerifyState.h"

namespace kelvara {
namespace {

static_assert(InFlightReads::kRoom % kDirectAlignmentAtMost == 0);
static_assert(InFlightReads::kRoom < DataBuffers::kChunk);

// How long the worker waits for a read before it looks at a stop again.
constexpr std::int64_t kReapSlice = 50'000'000;
// How long the helper waits for a free place before it checks the pair itself.
constexpr auto kPlaceWait = std::chrono::milliseconds(20);

std::uint64_t TagOf(int place, int side) {
  return static_cast<std::uint64_t>(place) * 2 + static_cast<std::uint64_t>(side);
}

// A read that the kernel gave up on for want of resources or by cancellation says nothing of
// the file: the usual check reads it again.
bool GaveUp(int result) {
  return result == -EAGAIN || result == -EINTR || result == -ECANCELED;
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
      ring_(std::move(ring)) {
  MutexLock lock(mutex_);
  for (unsigned place = 0; place < depth; ++place) {
    places_[place].room[0] = space_.get() + place * 2 * kRoom;
    places_[place].room[1] = places_[place].room[0] + kRoom;
    // Taken from the back: the first places first.
    free_.push_back(static_cast<int>(depth - 1 - place));
  }
}

std::unique_ptr<InFlightReads> InFlightReads::Open(Platform& platform, unsigned depth, int* err) {
  if (depth == 0) depth = 1;
  std::unique_ptr<ReadRing> ring = platform.OpenReadRing(depth * 2, err);
  if (!ring) return nullptr;
  return std::unique_ptr<InFlightReads>(new InFlightReads(platform, std::move(ring), depth));
}

InFlightReads::~InFlightReads() {
  // The kernel may still write into the places: nothing goes before its reads have ended.
  for (std::size_t place = 0; place < places_.size(); ++place) {
    places_[place].wanted = false;
    while (places_[place].pending > 0)
      if (!ReapOne(kReapSlice)) {
        MutexLock lock(mutex_);
        if (unsubmitted_) unsubmitted_ = ring_->Submit() != 0;
      }
    FreeWhenIdle(static_cast<int>(place));
  }
}

int InFlightReads::TakePlace(VerifyState& state, int thread) {
  const auto until = std::chrono::steady_clock::now() + kPlaceWait;
  for (;;) {
    const std::uint64_t freed = freed_.load(std::memory_order_acquire);
    {
      MutexLock lock(mutex_);
      if (!free_.empty()) {
        const int place = free_.back();
        free_.pop_back();
        places_[place].idle = false;
        return place;
      }
    }
    // The worker frees places as it settles: it never waits for one itself.
    if (thread == 0 || state.abortRequested.load(std::memory_order_relaxed) ||
        std::chrono::steady_clock::now() >= until)
      return -1;
    while (freed_.load(std::memory_order_acquire) == freed &&
           std::chrono::steady_clock::now() < until &&
           !state.abortRequested.load(std::memory_order_relaxed))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void InFlightReads::FreeWhenIdle(int place) {
  const Place& it = places_[place];
  if (!it.wanted && it.pending == 0 && !it.idle) Free(place);
}

void InFlightReads::Free(int place) {
  Place& it = places_[place];
  for (int& fd : it.fd) {
    if (fd >= 0) platform_.Close(fd);
    fd = -1;
  }
  it.idle = true;
  {
    MutexLock lock(mutex_);
    free_.push_back(place);
  }
  freed_.fetch_add(1, std::memory_order_release);
}

int InFlightReads::Start(VerifyState& state, const FileRef& first, const FileRef& second,
                         int thread) {
  Platform& platform = *state.platform;
  const int place = TakePlace(state, thread);
  if (place < 0) return 0;
  Place& it = places_[place];
  it.fd[0] = it.fd[1] = -1;
  FileStatus status;
  if (platform.OpenFile(first.folderFd, first.name, &it.fd[0]) != 0 ||
      platform.OpenFile(second.folderFd, second.name, &it.fd[1]) != 0 ||
      platform.StatOpen(it.fd[1], &status) != 0 || !status.IsRegular() ||
      status.size >= static_cast<std::int64_t>(kRoom)) {
    Free(place);
    return 0;
  }
  ReadyCopy(state, it.fd[1], &status);
  it.wanted = true;
  it.pending = 2;
  it.result[0] = it.result[1] = 0;
  MutexLock lock(mutex_);
  for (int side : {0, 1})
    if (ring_->QueueRead(it.fd[side], it.room[side], kRoom, TagOf(place, side)) != 0) {
      // The ring has room for every place's two reads: a refusal here is the kernel's.
      it.result[side] = -EAGAIN;
      --it.pending;
    }
  // What the kernel does not take now goes with the next submission or the worker's wait.
  unsubmitted_ = ring_->Submit() != 0;
  return place + 1;
}

bool InFlightReads::ReapOne(std::int64_t nanoseconds) {
  std::uint64_t tag = 0;
  int result = 0;
  if (ring_->Reap(nanoseconds, &tag, &result) != 1) return false;
  const int place = static_cast<int>(tag / 2);
  if (place < 0 || static_cast<std::size_t>(place) >= places_.size()) return true;
  Place& it = places_[place];
  it.result[tag % 2] = result;
  if (--it.pending == 0 && !it.wanted) FreeWhenIdle(place);
  return true;
}

void InFlightReads::Release(int ticket) {
  const int place = ticket - 1;
  places_[place].wanted = false;
  FreeWhenIdle(place);
}

QuickData InFlightReads::Finish(VerifyState& state, int ticket, std::int64_t* firstDifference) {
  std::int64_t unused;
  std::int64_t* where = firstDifference ? firstDifference : &unused;
  *where = -1;
  const int place = ticket - 1;
  Place& it = places_[place];
  while (it.pending > 0) {
    if (ReapOne(kReapSlice)) continue;
    if (state.abortRequested.load(std::memory_order_relaxed)) {
      Release(ticket);
      return QuickData::Same;  // a stop leaves the pair as it is
    }
    MutexLock lock(mutex_);
    if (unsubmitted_) unsubmitted_ = ring_->Submit() != 0;
  }
  const int got1 = it.result[0], got2 = it.result[1];
  QuickData answer = QuickData::Same;
  if (GaveUp(got1) || GaveUp(got2) || got2 == static_cast<int>(kRoom)) {
    answer = QuickData::Undecided;  // a copy that grew since its status was read, too
  } else if (got1 < 0 || got2 < 0) {
    answer = QuickData::Differ;  // a read error is never a match
  } else if (got1 == static_cast<int>(kRoom)) {
    // The first file fills its room, the copy was smaller: sizes that differ are the
    // status check's business.
    *where = kOtherSizes;
  } else {
    // Both reads are short, so both hold their files' ends.
    bool more = false;
    switch (CompareChunks(state, it.room[0], it.room[1], static_cast<std::size_t>(got1),
                          static_cast<std::size_t>(got2), 0, &more, where)) {
      case Contents::Differ:
        answer = QuickData::Differ;
        break;
      case Contents::Lengths:
        *where = kOtherSizes;
        break;
      case Contents::Same:
      case Contents::Stopped:
        break;
    }
  }
  Release(ticket);
  return answer;
}

}  // namespace kelvara
