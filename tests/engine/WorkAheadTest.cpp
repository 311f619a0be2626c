// Work run ahead on a helper thread: every item runs once, whichever thread claims it; the
// worker takes every item left unclaimed beyond what it lets wait; an item is done only
// once its work is; and items reuse their places once the earlier ones are done.
#include "system/WorkAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "system/Platform.h"

namespace kelvara {
namespace {

// Counts the runs of each item and which thread made them. Items run on the helper wait
// while `gate` is closed, so that a test can hold the helper inside an item.
struct Runs {
  explicit Runs(std::size_t items) : count(items), onWorker(items) {}
  std::vector<std::atomic<int>> count;
  std::vector<std::atomic<bool>> onWorker;
  std::thread::id worker = std::this_thread::get_id();
  std::atomic<bool> gate{true};
  std::atomic<int> heldOnHelper{0};

  WorkAhead::Job Job() {
    return [this](std::uint64_t item, int thread) {
      const bool mine = std::this_thread::get_id() == worker;
      EXPECT_EQ(thread, mine ? 0 : 1);
      onWorker[item].store(mine);
      if (!mine) {
        ++heldOnHelper;
        while (!gate.load()) std::this_thread::yield();
        --heldOnHelper;
      }
      ++count[item];
    };
  }
};

// Starts threads as the system does, or refuses to, and tells when each has ended.
struct ThreadPlatform : Platform {
  bool refuse = false;
  std::atomic<int> started{0}, ended{0};
  std::thread StartJoinableThread(std::function<void()> body) override {
    if (refuse) throw std::system_error(EAGAIN, std::generic_category());
    ++started;
    return Platform::StartJoinableThread([this, body = std::move(body)] {
      body();
      ++ended;
    });
  }
};

// Polls `done` for up to ten seconds; true once it holds.
bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(WorkAhead, EveryItemRunsOnceHoweverTheWorkerShares) {
  // How many items the worker lets wait unclaimed, and how many are published at a time;
  // the capacity is small so that places are reused many times over.
  struct Case {
    std::uint64_t waiting, step;
  };
  const Case cases[] = {{0, 1}, {0, 7}, {3, 5}, {16, 16}, {1000, 9}};
  constexpr std::uint64_t kCapacity = 16, kItems = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE("waiting " + std::to_string(c.waiting) + ", step " + std::to_string(c.step));
    Runs runs(kItems);
    {
      WorkAhead ahead(Platform::System(), runs.Job(), kCapacity);
      std::uint64_t published = 0, finished = 0;
      while (finished < kItems) {
        // Publish as far as the capacity allows, then take the worker's share.
        const std::uint64_t next = std::min({published + c.step, finished + kCapacity, kItems});
        if (next > published) ahead.Publish(published = next);
        ahead.Share(c.waiting);
        // The oldest item, once done, has run exactly once and frees its place.
        ahead.Finish(finished);
        ASSERT_TRUE(ahead.Done(finished));
        ASSERT_EQ(runs.count[finished].load(), 1) << "item " << finished;
        ++finished;
      }
    }
    for (std::uint64_t item = 0; item < kItems; ++item)
      ASSERT_EQ(runs.count[item].load(), 1) << "item " << item;
  }
}

TEST(WorkAhead, TheWorkerTakesWhatTheHelperHasNotClaimedAndWaitsForWhatItHas) {
  constexpr std::uint64_t kItems = 10;
  Runs runs(kItems);
  runs.gate = false;
  WorkAhead ahead(Platform::System(), runs.Job(), 16);
  // Whatever fails below, the helper is let go before the runner ends.
  struct OpenGate {
    Runs& runs;
    ~OpenGate() { runs.gate = true; }
  } openGate{runs};
  ahead.Publish(kItems);
  // The helper claims one item and is held in it (or, on a single core, never starts).
  const bool helperHolds = std::thread::hardware_concurrency() >= 2;
  if (helperHolds) {
    ASSERT_TRUE(WaitFor([&] { return runs.heldOnHelper.load() == 1; }));
  }

  ahead.Share(0);
  std::uint64_t held = kItems;
  for (std::uint64_t item = 0; item < kItems; ++item) {
    if (ahead.Done(item)) {
      EXPECT_TRUE(runs.onWorker[item].load()) << "item " << item;
      EXPECT_EQ(runs.count[item].load(), 1);
    } else {
      EXPECT_EQ(held, kItems) << "a second item is not done: " << item;
      held = item;
    }
  }
  if (!helperHolds) {
    EXPECT_EQ(held, kItems);  // the worker ran them all
    return;
  }
  ASSERT_LT(held, kItems);
  EXPECT_EQ(runs.count[held].load(), 0);

  // The item the helper holds stays not done, however often the worker looks, until its
  // work ends; then Finish sees it done.
  for (int look = 0; look < 1000; ++look) ASSERT_FALSE(ahead.Done(held));
  runs.gate = true;
  ahead.Finish(held);
  EXPECT_TRUE(ahead.Done(held));
  EXPECT_EQ(runs.count[held].load(), 1);
  EXPECT_FALSE(runs.onWorker[held].load());
}

TEST(WorkAhead, WithoutAHelperTheWorkerRunsEveryItem) {
  constexpr std::uint64_t kItems = 40;
  ThreadPlatform platform;
  platform.refuse = true;
  Runs runs(kItems);
  WorkAhead ahead(platform, runs.Job(), 64);
  ahead.Publish(kItems);
  for (std::uint64_t item = 0; item < kItems; ++item) {
    ahead.Finish(item);
    EXPECT_TRUE(runs.onWorker[item].load()) << "item " << item;
    EXPECT_EQ(runs.count[item].load(), 1) << "item " << item;
  }
}

TEST(WorkAhead, AnEndedRunnerLeavesNothingRunning) {
  // Items published and never waited for: the runner ends after the item in hand, and no
  // item runs twice or after the end.
  ThreadPlatform platform;
  Runs runs(64);
  std::atomic<int> total{0};
  {
    WorkAhead ahead(
        platform,
        [&](std::uint64_t item, int thread) {
          runs.Job()(item, thread);
          ++total;
        },
        64);
    ahead.Publish(64);
    // The helper is at work (or, on a single core, never starts).
    if (std::thread::hardware_concurrency() >= 2) {
      ASSERT_TRUE(WaitFor([&] { return total.load() > 0; }));
    }
  }
  // The helper's thread has ended with the runner: nothing can run any more.
  EXPECT_EQ(platform.ended.load(), platform.started.load());
  EXPECT_LE(platform.started.load(), 1);
  for (auto& count : runs.count) EXPECT_LE(count.load(), 1);
}

}  // namespace
}  // namespace kelvara
