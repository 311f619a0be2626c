// Small files read many at once through the kernel's queue of reads: a ring that fails one
// read, a read the kernel gives up and a copy that refuses direct reads (each read again
// and counted once), a copy cut while its read waits, a stop with every place in flight, a
// spinning disk one pair deep, a ring refused at set-up, whose run reads as before on two
// threads, and pairs read through the cache, in flight only where the kernel says their
// pages are not in memory.
// Each run is compared with the same run on the read path of two threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"
#include "system/ReadRing.h"
#include "walk/DataPass.h"
#include "walk/InFlightReads.h"

namespace kelvara {
namespace {

using namespace test;

// What the test's ring saw, shared with the test beyond the ring's life.
struct RingLog {
  std::mutex mutex;
  std::map<int, std::string> names;  // open descriptors by the name opened
  std::string failName;              // the copy's read of this file fails with EIO
  std::string cutName;               // the copy of this file is cut to 1 byte once queued
  std::string cutPath;               // ...at this path
  std::string giveUpName;            // the kernel gives up the copy's read of this file (EAGAIN)
  bool holdUntilStop = false;        // no read ends before the run is stopped
  const std::atomic<bool>* stopped = nullptr;
  std::size_t inFlight = 0, mostInFlight = 0, reaped = 0;
};

// A ring that reads when a read is reaped, so that what happens to a file between its
// queueing and its read is seen, as the kernel's reads would see it.
class TestRing final : public ReadRing {
 public:
  explicit TestRing(std::shared_ptr<RingLog> log) : log_(std::move(log)) {}

  int QueueRead(int fd, char* buffer, unsigned length, std::uint64_t tag) override {
    std::lock_guard lock(log_->mutex);
    queued_.push_back(Read{fd, buffer, length, tag});
    return 0;
  }
  int Submit() override {
    std::lock_guard lock(log_->mutex);
    for (const Read& read : queued_)
      if (read.tag % 2 == 1 && log_->names[read.fd] == log_->cutName) {
        EXPECT_EQ(truncate(log_->cutPath.c_str(), 1), 0);
      }
    inFlight_.insert(inFlight_.end(), queued_.begin(), queued_.end());
    queued_.clear();
    log_->inFlight = inFlight_.size();
    log_->mostInFlight = std::max(log_->mostInFlight, inFlight_.size());
    return 0;
  }
  int Reap(std::int64_t nanoseconds, std::uint64_t* tag, int* result) override {
    {
      std::lock_guard lock(log_->mutex);
      const bool held = log_->holdUntilStop && !log_->stopped->load();
      if (!inFlight_.empty() && !held) {
        const Read read = inFlight_.front();
        inFlight_.pop_front();
        log_->inFlight = inFlight_.size();
        ++log_->reaped;
        *tag = read.tag;
        const bool copy = read.tag % 2 == 1;
        const bool fails = copy && log_->names[read.fd] == log_->failName;
        const bool givenUp = copy && log_->names[read.fd] == log_->giveUpName;
        const ssize_t got = pread(read.fd, read.buffer, read.length, 0);
        *result = fails ? -EIO : givenUp ? -EAGAIN : got < 0 ? -errno : static_cast<int>(got);
        return 1;
      }
    }
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::min<std::int64_t>(nanoseconds, 2'000'000)));
    return 0;
  }

 private:
  struct Read {
    int fd;
    char* buffer;
    unsigned length;
    std::uint64_t tag;
  };
  std::shared_ptr<RingLog> log_;
  std::deque<Read> queued_, inFlight_;
};

// A drive of many small files, the same on both sides unless a case changes the copy.
struct InFlight : ::testing::Test {
  static constexpr int kFiles = 100;
  HookPlatform platform;
  TempDir dir;
  std::shared_ptr<RingLog> ring = std::make_shared<RingLog>();
  std::string a = dir.MakeFolder("a"), b = dir.MakeFolder("b");
  int ringsOpened = 0;

  InFlight() {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      const std::string content(static_cast<std::size_t>(1 + i * 61),
                                static_cast<char>('a' + i % 26));
      dir.WriteFile("a/" + name, content);
      dir.WriteFile("b/" + name, content);
    }
    platform.openFile = [log = ring](int folderFd, const char* name, int* fd) {
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0) {
        std::lock_guard lock(log->mutex);
        log->names[*fd] = name;
      }
      return err;
    };
    platform.close = [log = ring](int fd) {
      {
        std::lock_guard lock(log->mutex);
        log->names.erase(fd);
      }
      Platform::System().Close(fd);
    };
    platform.openReadRing = [this](unsigned, int* err) -> std::unique_ptr<ReadRing> {
      ++ringsOpened;
      *err = 0;
      return std::make_unique<TestRing>(ring);
    };
    // Deep, whatever drive the temporary folder lies on.
    platform.blockDeviceFact = [](std::uint64_t, const char*) { return std::string(); };
  }

  struct Result {
    std::string log;
    DeviceReadFigures reads;
  };
  // A folder run of a against b with Check Data, `during` called once it has started.
  Result Run(bool inFlight, const std::function<void(VerifyState&, WindowPort&)>& during = {},
             bool fromDevice = true) {
    VerifyState state;
    RecordingPort port(state);
    state.platform = &platform;
    state.readsInFlight = inFlight;
    state.copyFromDevice = fromDevice;
    state.log.SetLimit(ResultLog::kNoLimit);
    state.mode = Mode::Folder;
    state.checkData = true;
    state.folder1 = a;
    state.folder2 = b;
    ring->stopped = &state.abortRequested;
    Result result;
    if (StartVerify(state, port) != StartResult::Started) return {"(not started)", {}};
    if (during) during(state, port);
    if (!WaitForRun(state, 60)) {
      state.abortRequested.store(true);
      WaitForRun(state);
      result.log = "(did not end) ";
    }
    result.log += state.log.Text();
    result.reads = state.deviceReads.Figures();
    return result;
  }
  // The same run on the read path of two threads, with its flag cleared for comparison.
  Result RunOnThreads(bool fromDevice = true) {
    Result result = Run(false, {}, fromDevice);
    EXPECT_FALSE(result.reads.readsInFlight);
    return result;
  }
  std::size_t OpenFiles() {
    std::lock_guard lock(ring->mutex);
    return ring->names.size();
  }
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The root of a chroot, and the trees of some containers, are on no line of the mount
// table: their file system is learnt from the folders themselves, and the reads go in flight
// as on any mounted drive.
TEST_F(InFlight, BothPathsReportAlikeAndCountTheSameProofs) {
  dir.WriteFile("b/f3", std::string(1 + 3 * 61, 'x'));  // same size, other bytes
  dir.WriteFile("b/f4", "shorter");                     // read, then told apart by size
  ASSERT_EQ(unlink((b + "/f5").c_str()), 0);
  // Larger than a place's room: the usual check reads it.
  const std::string large(200 * 1024, 'L');
  dir.WriteFile("a/large", large);
  dir.WriteFile("b/large", large.substr(0, large.size() - 1) + "M");
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "a mounted tree" : "a tree that the mount table does not name");
    if (!named) {
      platform.fileSystemType = [](std::uint64_t) { return std::string(); };
      platform.mountSource = [](std::uint64_t) { return std::string(); };
    }
    // From the drive, and through the cache as --cached asks: the same counts either way.
    for (bool fromDevice : {true, false}) {
      SCOPED_TRACE(fromDevice ? "from the drive" : "through the cache");
      ring->reaped = 0;
      Result inFlight = Run(true, {}, fromDevice);
      EXPECT_TRUE(inFlight.reads.readsInFlight);
      EXPECT_GE(ring->reaped, 2u * (kFiles - 3));
      const Result threads = RunOnThreads(fromDevice);
      EXPECT_EQ(inFlight.log, threads.log);
      EXPECT_NE(inFlight.log.find(DataDiffers(b + "/f3")), std::string::npos) << inFlight.log;
      EXPECT_NE(inFlight.log.find(DataDiffers(b + "/large")), std::string::npos) << inFlight.log;
      inFlight.reads.readsInFlight = false;
      EXPECT_EQ(inFlight.reads, threads.reads);
      EXPECT_EQ(inFlight.reads.proven + inFlight.reads.UnprovenTotal() + inFlight.reads.memory,
                static_cast<std::uint64_t>(kFiles));  // every common file's copy once
    }
  }
  EXPECT_EQ(ringsOpened, 4);  // decided once per run
  EXPECT_EQ(OpenFiles(), 0u);
}

TEST_F(InFlight, OneReadFailingInAFullQueueIsTheOnlyFinding) {
  ring->failName = "f17";
  const Result result = Run(true);
  // The copy's read failed: its failure, said once.
  EXPECT_EQ(Occurrences(result.log, "\r\n  "), 1u) << result.log;
  EXPECT_NE(result.log.find(ReadError(b + "/f17")), std::string::npos) << result.log;
  // Both sides of a pair, and more than one pair, were in flight at once.
  EXPECT_GT(ring->mostInFlight, 2u);
  EXPECT_EQ(OpenFiles(), 0u);
}

TEST_F(InFlight, ACopyReadAgainOnTwoThreadsCountsItsProofOnce) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a read the kernel gave up", [this] { ring->giveUpName = "f12"; }},
      // The device reads directly, but this one file refuses it, at its opening too.
      {"a copy that refuses direct reads",
       [this] {
         platform.setDirectReads = [log = ring](int fd, bool direct) {
           {
             std::lock_guard lock(log->mutex);
             if (direct && log->names[fd] == "f12") return EINVAL;
           }
           return Platform::System().SetDirectReads(fd, direct);
         };
       }},
  };
  dir.WriteFile("b/f12", std::string(1 + 12 * 61, 'y'));  // same size, other bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    for (bool fromDevice : {true, false}) {
      SCOPED_TRACE(fromDevice ? "from the drive" : "through the cache");
      Result inFlight = Run(true, {}, fromDevice);
      const Result threads = RunOnThreads(fromDevice);
      EXPECT_EQ(inFlight.log, threads.log);
      EXPECT_EQ(Occurrences(inFlight.log, DataDiffers(b + "/f12")), 1u) << inFlight.log;
      inFlight.reads.readsInFlight = false;
      EXPECT_EQ(inFlight.reads, threads.reads);
      EXPECT_EQ(inFlight.reads.proven + inFlight.reads.UnprovenTotal() + inFlight.reads.memory,
                static_cast<std::uint64_t>(kFiles));
    }
    ring->giveUpName.clear();
    platform.setDirectReads = nullptr;
  }
  EXPECT_EQ(OpenFiles(), 0u);
}

TEST_F(InFlight, ACopyCutWhileItsReadWaitsIsReportedAsTheThreadsReportIt) {
  ring->cutName = "f9";
  ring->cutPath = b + "/f9";
  const Result result = Run(true);
  EXPECT_NE(result.log.find(b + "/f9"), std::string::npos) << result.log;
  // The copy is cut for good now: the structure pass of the run on threads sees its size.
  const std::string afterCut = RunOnThreads().log;
  EXPECT_NE(result.log, afterCut);
  EXPECT_EQ(Occurrences(result.log, b + "/f9"), 1u) << result.log;
}

TEST_F(InFlight, AStopWithEveryPlaceInFlightEndsTheRunAndClosesEveryFile) {
  ring->holdUntilStop = true;
  const Result result = Run(true, [this](VerifyState& state, WindowPort& port) {
    EXPECT_TRUE(WaitUntil([this] {
      std::lock_guard lock(ring->mutex);
      return ring->inFlight >= 2 * InFlightReads::kDeepest;
    }));
    StopVerify(state, port);
  });
  EXPECT_EQ(ring->mostInFlight, 2u * InFlightReads::kDeepest);
  EXPECT_NE(result.log.find(kStopLine), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find("(did not end)"), std::string::npos);
  // Every read ended before its place went, and every file opened was closed.
  EXPECT_EQ(ring->inFlight, 0u);
  EXPECT_EQ(OpenFiles(), 0u);
}

TEST_F(InFlight, ASpinningDiskGoesOnePairDeepAndFindsWhatTheThreadsFind) {
  platform.blockDeviceFact = [](std::uint64_t, const char* name) {
    const std::string fact = name;
    if (fact == "uevent") return std::string("MAJOR=8\nMINOR=0\nDEVNAME=sda\nDEVTYPE=disk\n");
    if (fact == "queue/rotational") return std::string("1\n");
    return std::string("64\n");
  };
  dir.WriteFile("b/f40", std::string(1 + 40 * 61, 'z'));
  const Result result = Run(true);
  EXPECT_EQ(ring->mostInFlight, 2u);
  EXPECT_EQ(result.log, RunOnThreads().log);
  EXPECT_NE(result.log.find(DataDiffers(b + "/f40")), std::string::npos) << result.log;
}

TEST_F(InFlight, ARingRefusedAtSetUpLeavesTheRunToTwoThreads) {
  dir.WriteFile("b/f2", std::string(1 + 2 * 61, 'q'));
  const std::string threads = RunOnThreads().log;
  for (int refusal : {ENOSYS, EPERM, ENOMEM}) {
    SCOPED_TRACE(refusal);
    platform.openReadRing = [refusal](unsigned, int* err) -> std::unique_ptr<ReadRing> {
      *err = refusal;
      return nullptr;
    };
    const Result result = Run(true);
    EXPECT_FALSE(result.reads.readsInFlight);
    EXPECT_EQ(result.log, threads);
  }
}

// Read through the cache, what the kernel says is in memory is read at once, never in
// flight; pairs that would wait on a drive go in flight, and past DataPass::kMissesForRing of
// them every pair does. Every way reports and counts as the threads do.
TEST_F(InFlight, PairsInMemoryAreReadAtOnceAndTheRestInFlight) {
  dir.WriteFile("b/f3", std::string(1 + 3 * 61, 'x'));  // same size, other bytes
  // Ends at a page boundary: only the next read from memory tells the file's end.
  dir.WriteFile("a/page", std::string(8192, 'p'));
  dir.WriteFile("b/page", std::string(8191, 'p') + "q");
  std::atomic<std::size_t> calls{0};
  // What the kernel says of the file opened as `fd`: pages in memory up to `limit` bytes of
  // a read, none at all past `inMemory` bytes of the files that `onDrive` names. Told by the
  // test, not by the page cache, which another process may empty at any time.
  const auto kernel = [&](std::size_t limit, std::int64_t inMemory,
                          std::function<bool(const std::string&)> onDrive) {
    return [&, limit, inMemory, onDrive](int fd, void* buffer, std::size_t size,
                                         std::int64_t offset) -> long {
      ++calls;
      std::string name;
      {
        std::lock_guard lock(ring->mutex);
        name = ring->names[fd];
      }
      if (onDrive(name) && offset >= inMemory) {
        errno = EAGAIN;
        return -1;
      }
      return pread(fd, buffer, std::min(size, limit), offset);
    };
  };
  const auto none = [](const std::string&) { return false; };
  const auto all = [](const std::string&) { return true; };
  const std::size_t pairs = kFiles + 1;
  static_assert(kFiles / 10 - 1 > DataPass::kMissesForRing);
  struct Case {
    const char* name;
    std::function<long(int fd, void* buffer, std::size_t size, std::int64_t offset)> resident;
    int rings;                  // rings opened
    std::size_t readsInFlight;  // reads reaped: both sides of each pair in flight
    std::size_t mostCalls;      // reads from memory at most
  };
  const Case cases[] = {
      // Each file in one read; those of two whole pages in two.
      {"every page in memory", kernel(SIZE_MAX, 0, none), 0, 0, 2 * pairs + 2},
      // Every file above a page is read in two; the one of two whole pages in three.
      {"one page a read", kernel(4096, 0, none), 0, 0, 4 * pairs},
      {"a few pairs on their drive",
       kernel(SIZE_MAX, 0, [](const std::string& name) { return name == "f1" || name == "f2"; }), 1,
       4, 2 * pairs},
      // More pairs than DataPass::kMissesForRing, but never in a row: the rest stays in memory.
      {"every tenth pair on its drive",
       kernel(SIZE_MAX, 0,
              [](const std::string& name) {
                return name.size() == 3 && name[0] == 'f' && name[2] == '0';
              }),
       1, 2 * (kFiles / 10 - 1), 2 * pairs},
      {"the first page only in memory",
       kernel(4096, 4096, [](const std::string& name) { return name == "page"; }), 1, 2, 4 * pairs},
      // After the first pairs missed, only one in DataPass::kLookAgain is looked for in
      // memory (the helper may have started one more meanwhile).
      {"the whole tree on its drive", kernel(SIZE_MAX, 0, all), 1, 2 * pairs,
       DataPass::kMissesForRing + 1 + pairs / DataPass::kLookAgain + 1},
  };
  const Result threads = RunOnThreads(false);
  ASSERT_NE(threads.log.find(DataDiffers(b + "/f3")), std::string::npos) << threads.log;
  ASSERT_NE(threads.log.find(DataDiffers(b + "/page")), std::string::npos) << threads.log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.readResident = c.resident;
    ringsOpened = 0;
    ring->reaped = 0;
    calls = 0;
    Result result = Run(true, {}, false);
    EXPECT_EQ(ringsOpened, c.rings);
    EXPECT_EQ(result.reads.readsInFlight, c.rings > 0);
    EXPECT_EQ(ring->reaped, c.readsInFlight);
    EXPECT_GT(calls.load(), 0u);
    EXPECT_LE(calls.load(), c.mostCalls);
    EXPECT_EQ(result.log, threads.log);
    result.reads.readsInFlight = false;
    EXPECT_EQ(result.reads, threads.reads);
    EXPECT_EQ(OpenFiles(), 0u);
  }
  // The first pairs missing, one after another, and the rest in memory: the next look at
  // memory finds it, and the run reads from memory again.
  SCOPED_TRACE("the first pairs on their drive");
  platform.readResident = [&](int fd, void* buffer, std::size_t size, std::int64_t offset) -> long {
    if (calls++ < DataPass::kMissesForRing) {
      errno = EAGAIN;
      return -1;
    }
    return pread(fd, buffer, size, offset);
  };
  ringsOpened = 0;
  ring->reaped = 0;
  calls = 0;
  const Result result = Run(true, {}, false);
  EXPECT_EQ(ringsOpened, 1);
  EXPECT_GE(ring->reaped, 2u * DataPass::kMissesForRing);
  EXPECT_LT(ring->reaped, pairs);  // most pairs read from memory
  EXPECT_EQ(result.log, threads.log);
}

TEST(InFlightDepth, TheDriveDecidesHowManyPairsGoInFlight) {
  struct Case {
    const char* name;
    std::string uevent, rotational, requests;
    unsigned depth;
  };
  const Case cases[] = {
      {"no block device", "", "", "", InFlightReads::kDeepest},
      {"virtio disk, which calls itself rotational", "DEVNAME=vda\n", "1\n", "256\n",
       InFlightReads::kDeepest},
      {"NVMe", "DEVNAME=nvme0n1\n", "0\n", "1023\n", InFlightReads::kDeepest},
      {"solid-state disk", "DEVNAME=sdb\n", "0\n", "64\n", InFlightReads::kDeepest},
      {"a short queue", "DEVNAME=sdb\n", "0\n", "8\n", 8},
      {"spinning disk", "DEVNAME=sda\n", "1\n", "64\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookPlatform platform;
    platform.blockDeviceFact = [&c](std::uint64_t, const char* name) {
      const std::string fact = name;
      return fact == "uevent" ? c.uevent : fact == "queue/rotational" ? c.rotational : c.requests;
    };
    EXPECT_EQ(InFlightReads::DepthFor(platform, 42), c.depth);
  }
}

TEST(KernelReadRing, ReadsAFileOrSaysWhyItIsRefused) {
  TempDir dir;
  const std::string path = dir.WriteFile("file", "the kernel's own reads");
  int err = 0;
  std::unique_ptr<ReadRing> ring = OpenKernelReadRing(4, &err);
  if (!ring) {
    EXPECT_TRUE(err == ENOSYS || err == EPERM || err == ENOMEM) << err;
    GTEST_SKIP() << "io_uring refused here: " << err;
  }
  std::uint64_t tag = 0;
  int result = 0;
  EXPECT_EQ(ring->Reap(1'000'000, &tag, &result), 0);  // nothing in flight
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[64] = {};
  ASSERT_EQ(ring->QueueRead(fd, buffer, sizeof buffer, 7), 0);
  ASSERT_EQ(ring->Submit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ring->Reap(10'000'000, &tag, &result) == 1; }, 10));
  EXPECT_EQ(tag, 7u);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(result, 0))),
            "the kernel's own reads");
  close(fd);
}

}  // namespace
}  // namespace kelvara
