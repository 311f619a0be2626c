// Runs numbered items of work on a helper thread while the worker goes on making more. The
// worker takes its share whenever many items wait unclaimed, so that both threads stay
// busy, and waits for an item only when it needs the item's result. Items run in any
// order, each once, on whichever thread claims it first; a folder walk's small folders
// thus keep two threads busy where each alone is too small to share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kelvara {

class Platform;

class WorkAhead {
 public:
  // The work on item `item`, on the worker (thread 0) or the helper (thread 1).
  using Job = std::function<void(std::uint64_t item, int thread)>;

  // At most `capacity` items (a power of two) may be published and not yet known done.
  // The helper starts with the first item published, when the machine has a second core and
  // `platform` can start a thread; without it every item runs on the worker.
  WorkAhead(Platform& platform, Job job, std::uint64_t capacity);
  // Ends and joins the helper once it has run the item in hand; the items not yet run are
  // the caller's to wait for before, with Finish.
  ~WorkAhead();
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // Items below `count` may run; `count` only grows, and stays within the capacity of the
  // lowest item not known done. Worker thread.
  void Publish(std::uint64_t count);
  // Runs items on the worker until at most `waiting` are published and unclaimed.
  void Share(std::uint64_t waiting);
  // Whether `item` is done, without waiting. Worker thread.
  bool Done(std::uint64_t item) const {
    return done_[item & mask_].load(std::memory_order_acquire) == item + 1;
  }
  // Runs or waits for items until `item` is done. Worker thread.
  void Finish(std::uint64_t item);

 private:
  bool StartHelper();
  void HelperLoop();
  // Claims the lowest item published and unclaimed; false when there is none.
  bool Claim(std::uint64_t* item);
  void Run(std::uint64_t item, int thread) {
    job_(item, thread);
    done_[item & mask_].store(item + 1, std::memory_order_release);
  }

  Platform& platform_;
  Job job_;
  std::uint64_t mask_;
  // Item i is done once done_[i & mask_] holds i + 1.
  std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
  std::thread helper_;
  bool helperTried_ = false;

  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> claimed_{0};
  // The helper sleeps on `signal_`, raised by Publish when `sleeping_` says so and to end it.
  std::atomic<bool> sleeping_{false};
  std::atomic<unsigned> signal_{0};
  std::atomic<bool> quit_{false};
};

}  // namespace kelvara
