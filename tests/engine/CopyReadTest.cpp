// How the data check reads the second file of a pair: directly from the device where the
// file system allows it, with aligned buffers and lengths whatever the file's size, or
// else after dropping its pages, or through the cache; decided once per device; and a
// file that changes size while it is read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FileChecks.h"
#include "FileSystems.h"
#include "TestSupport.h"
#include "VerifyState.h"

namespace kelvara {
namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
  return bytes;
}

struct CopyReads : ::testing::Test {
  test::HookPlatform platform;
  VerifyState state;
  test::TempDir dir;
  std::string first, second;
  int secondFd = -1;
  // Reads of the second file: buffer address and length, and whether O_DIRECT was on.
  struct ReadCall {
    std::uintptr_t buffer;
    std::size_t size;
    bool direct;
  };
  std::vector<ReadCall> secondReads;

  CopyReads() {
    state.platform = &platform;
    platform.openFile = [this](int folderFd, const char* name, int* fd) {
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0 && name == second) secondFd = *fd;
      return err;
    };
    platform.read = [this](int fd, void* buffer, std::size_t size) {
      const long got = Platform::System().Read(fd, buffer, size);
      if (fd == secondFd) {
        secondReads.push_back(
            {reinterpret_cast<std::uintptr_t>(buffer), size, (fcntl(fd, F_GETFL) & O_DIRECT) != 0});
      }
      return got;
    };
  }

  // Whether the temporary folder's file system takes direct reads, as the device reads of
  // the cases below need.
  bool DirectReadsHere() {
    const std::string probe = dir.WriteFile("probe", "x");
    const int fd = open(probe.c_str(), O_RDONLY | O_DIRECT);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  void WritePair(const std::string& content, std::int64_t differsAt) {
    first = dir.WriteFile("first", content);
    std::string copy = content;
    if (differsAt >= 0) copy[differsAt] = static_cast<char>(~copy[differsAt]);
    second = dir.WriteFile("second", copy);
  }

  void Reset() {
    state.fileSystems.Forget();
    for (auto& count : state.copyReads) count = 0;
    secondReads.clear();
    secondFd = -1;
  }

  std::vector<std::uint64_t> Counts() const {
    return {state.copyReads[0].load(), state.copyReads[1].load(), state.copyReads[2].load()};
  }
};

const std::vector<std::uint64_t> kOneDirect{1, 0, 0}, kOneUncached{0, 1, 0}, kOneCached{0, 0, 1};

TEST_F(CopyReads, DirectReadsOfEverySizeAskAlignedLengthsIntoAlignedBuffersAndFindTheLastByte) {
  if (!DirectReadsHere()) GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
  for (std::int64_t size : {0, 1, 4095, 4096, 4097, 1024 * 1024 + 1, 3 * 1024 * 1024 + 4097}) {
    for (bool differs : {false, true}) {
      if (differs && size == 0) continue;
      SCOPED_TRACE(std::to_string(size) + (differs ? " bytes, last one differs" : " bytes"));
      Reset();
      WritePair(Pattern(static_cast<std::size_t>(size)), differs ? size - 1 : -1);

      EXPECT_EQ(CompareFileData(state, first, second), !differs);
      EXPECT_EQ(Counts(), kOneDirect);
      ASSERT_FALSE(secondReads.empty());
      for (const ReadCall& call : secondReads) {
        EXPECT_TRUE(call.direct);
        EXPECT_EQ(call.buffer % kDirectAlignmentAtMost, 0u);
        EXPECT_EQ(call.size % kDirectAlignmentAtMost, 0u);
      }
    }
  }
}

// Something happens after the first read of the second file, a whole piece read ahead
// (DataBuffers::kAheadPiece) while the first file is read and compared: the second file
// is cut (within the piece read, at a piece's end, within a later piece, off the
// alignment, to nothing) or grown, its next read fails, or a stop comes. Changed or
// failed, the pair is never the same, and no read is ever made off the alignment while
// direct; stopped, the check answers at once with what it compared.
TEST_F(CopyReads, ACopyThatChangesFailsOrStopsWhileReadAheadGivesACleanAnswer) {
  if (!DirectReadsHere()) GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
  constexpr std::int64_t kPiece = DataBuffers::kAheadPiece;
  constexpr std::int64_t kSize = 2 * kPiece + DataBuffers::kChunk + 100;
  enum Event { Cut, Grow, ReadError, Stop };
  struct Case {
    const char* name;
    Event event;
    std::int64_t newSize;  // for Cut
  };
  const Case cases[] = {
      {"cut within the piece read", Cut, DataBuffers::kChunk + 100},
      {"cut at the piece's end", Cut, kPiece},
      {"cut to whole blocks of the next piece", Cut, kPiece + 2 * DataBuffers::kChunk},
      {"cut off the alignment in the next piece", Cut, kPiece + 4097},
      {"cut to nothing", Cut, 0},
      {"grown", Grow, 0},
      {"the next read fails", ReadError, 0},
      {"a stop", Stop, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    state.abortRequested = false;
    state.bytesCompared = 0.0;
    WritePair(Pattern(kSize), -1);
    int reads = 0;
    platform.read = [&](int fd, void* buffer, std::size_t size) -> long {
      if (fd == secondFd && ++reads == 2 && c.event == ReadError) {
        errno = EIO;
        return -1;
      }
      const long got = Platform::System().Read(fd, buffer, size);
      if (fd == secondFd) {
        secondReads.push_back(
            {reinterpret_cast<std::uintptr_t>(buffer), size, (fcntl(fd, F_GETFL) & O_DIRECT) != 0});
        if (reads == 1 && c.event == Cut) {
          EXPECT_EQ(truncate(second.c_str(), c.newSize), 0);
        } else if (reads == 1 && c.event == Grow) {
          std::ofstream(second, std::ios::app) << std::string(DataBuffers::kChunk, 'g');
        } else if (reads == 1 && c.event == Stop) {
          state.abortRequested = true;
        }
      }
      return got;
    };

    EXPECT_EQ(CompareFileData(state, first, second), c.event == Stop);
    EXPECT_EQ(Counts(), kOneDirect);
    ASSERT_FALSE(secondReads.empty());
    EXPECT_EQ(secondReads[0].size, static_cast<std::size_t>(kPiece));
    for (const ReadCall& call : secondReads) {
      if (call.direct) {
        EXPECT_EQ(call.buffer % kDirectAlignmentAtMost, 0u);
        EXPECT_EQ(call.size % kDirectAlignmentAtMost, 0u);
      }
    }
    if (c.event == Stop) {
      EXPECT_LE(state.bytesCompared.load(), static_cast<double>(kPiece));
    }
  }
}

// What the file system allows decides the way, once per device; each way still finds a
// difference.
TEST_F(CopyReads, TheFileSystemDecidesTheWayOncePerDevice) {
  struct Case {
    const char* name;
    std::string type;
    bool directRefused;
    bool dropRefused;
    bool fromDevice;                    // state.copyFromDevice
    std::vector<std::uint64_t> counts;  // for three pairs
    // Calls for three pairs: the device's first file is asked once to decide, then each
    // file is readied as decided.
    int directAsked;  // SetDirectReads(fd, true)
    int writeBacks;
    int drops;
  };
  const bool direct = DirectReadsHere();
  const Case cases[] = {
      {"tmpfs: in memory", "tmpfs", false, false, true, {0, 0, 3}, 0, 0, 0},
      {"fusefat: pages dropped", "fuse.fusefat", false, false, true, {0, 3, 0}, 0, 3, 4},
      {"xfs refusing direct reads", "xfs", true, false, true, {0, 3, 0}, 1, 3, 4},
      {"nfs4 refusing both", "nfs4", true, true, true, {0, 0, 3}, 1, 0, 1},
      {"ext4, --cached", "ext4", false, false, false, {0, 0, 3}, 0, 0, 0},
      {"ext4", "ext4", false, false, true, {3, 0, 0}, 4, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.counts[0] && !direct) continue;  // needs real direct reads
    SCOPED_TRACE(c.name);
    Reset();
    state.copyFromDevice = c.fromDevice;
    int typesAsked = 0, directAsked = 0, writeBacks = 0, drops = 0;
    platform.fileSystemType = [&](std::uint64_t) {
      ++typesAsked;
      return c.type;
    };
    platform.setDirectReads = [&](int fd, bool on) {
      if (on) ++directAsked;
      return on && c.directRefused ? EINVAL : Platform::System().SetDirectReads(fd, on);
    };
    platform.writeBack = [&](int fd) {
      ++writeBacks;
      return Platform::System().WriteBack(fd);
    };
    platform.dropCached = [&](int fd) {
      ++drops;
      return c.dropRefused ? ESPIPE : Platform::System().DropCached(fd);
    };
    for (int pair = 0; pair < 3; ++pair) {
      WritePair(Pattern(70000), pair == 1 ? 69999 : -1);
      EXPECT_EQ(CompareFileData(state, first, second), pair != 1);
    }
    EXPECT_EQ(Counts(), c.counts);
    EXPECT_EQ(typesAsked, c.fromDevice ? 1 : 0);
    EXPECT_EQ(directAsked, c.directAsked);
    EXPECT_EQ(writeBacks, c.writeBacks);
    EXPECT_EQ(drops, c.drops);
  }
}

}  // namespace
}  // namespace kelvara
