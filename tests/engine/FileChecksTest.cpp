// The two file checks: the status check's findings and its share of bytesTotal, and the data
// check's answers at block boundaries, on special files and links, when stopped, and when a
// side cannot be opened, fails to read, or changes size while it is read.
#include "checks/FileChecks.h"
#include "checks/StatusCheck.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "checks/TimeRule.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"

namespace kelvara {
namespace {

using test::OutcomeRecordingPort;

constexpr std::int64_t kBlock = 51200;  // the unit of comparison, progress and stop
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr time_t kSomeTime = 1700000000;  // 2023-11-14, any whole second will do

const std::string kSizeFinding = "The following file does not have the same SIZE:\r\n  ";
const std::string kTimeFinding = "The following file does not have the same MODIFIED TIME:\r\n  ";
const std::string kStatusError = "Error getting status of following file:\r\n  ";

// Bytes that differ from block to block and from offset to offset, so that a comparison at
// the wrong offset or of the wrong length cannot pass.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + i / kBlock * 7) % 251 + 1);
  return bytes;
}

// Notes the descriptors that the data check opens and closes through its platform, to tell
// the two sides apart (the first file is opened first) and to check that every descriptor
// opened is closed exactly once.
class FdLedger {
 public:
  void Install(test::HookPlatform& platform) {
    platform.openFile = [this](int folderFd, const char* name, int* fd) {
      int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0) {
        std::lock_guard lock(mutex_);
        opened_.push_back(*fd);
      }
      return err;
    };
    platform.close = [this](int fd) {
      {
        std::lock_guard lock(mutex_);
        closed_.push_back(fd);
      }
      Platform::System().Close(fd);
    };
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    opened_.clear();
    closed_.clear();
  }

  // 1 for the first descriptor opened, 2 for the second, 0 for anything else.
  int Side(int fd) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < opened_.size() && i < 2; ++i)
      if (opened_[i] == fd) return static_cast<int>(i) + 1;
    return 0;
  }

  std::size_t Opened() const {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }

  void ExpectEachOpenClosedOnce() const {
    std::lock_guard lock(mutex_);
    std::vector<int> opened = opened_, closed = closed_;
    std::sort(opened.begin(), opened.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(opened, closed) << "every descriptor opened is closed, once";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> opened_;
  std::vector<int> closed_;
};

struct FileChecks : ::testing::Test {
  test::HookPlatform platform;
  VerifyState state;
  OutcomeRecordingPort port{state};
  test::TempDir dir;
  FdLedger ledger;

  FileChecks() {
    state.platform = &platform;
    ledger.Install(platform);
  }

  // The counters and the log as a new run has them, and a fresh ledger.
  void Reset() {
    state.log.Clear();
    state.abortRequested = false;
    state.bytesCompared = 0.0;
    state.bytesTotal = 1.0;
    ledger.Reset();
  }

  // Writes "first" and "second" of `size` patterned bytes, the second with the byte at
  // `differsAt` inverted (none when negative); returns their paths.
  std::pair<std::string, std::string> WritePair(std::int64_t size, std::int64_t differsAt) {
    std::string content = Pattern(static_cast<std::size_t>(size));
    std::string first = dir.WriteFile("first", content);
    if (differsAt >= 0) content[differsAt] = static_cast<char>(~content[differsAt]);
    return {first, dir.WriteFile("second", content)};
  }
};

// ---------------------------------------------------------------------------------------
// The status check

using StatusCheck = FileChecks;

TEST_F(StatusCheck, ComparesModifiedTimesInWholeSecondsOnlyWithCheckDataOff) {
  struct Case {
    const char* name;
    int checkData;
    time_t seconds1;
    long nanos1;
    time_t seconds2;
    long nanos2;
    bool timeFinding;
  };
  const Case cases[] = {
      {"off, same time", 0, kSomeTime, 0, kSomeTime, 0, false},
      {"off, one second apart", 0, kSomeTime, 0, kSomeTime + 1, 0, true},
      {"off, one second apart the other way", 0, kSomeTime + 1, 0, kSomeTime, 0, true},
      {"off, within the same second", 0, kSomeTime, 100000000, kSomeTime, 900000000, false},
      {"off, 0.2 s apart across a second", 0, kSomeTime, 900000000, kSomeTime + 1, 100000000, true},
      {"on, one second apart", 1, kSomeTime, 0, kSomeTime + 1, 0, false},
      {"on, a day apart", 1, kSomeTime, 0, kSomeTime + 86400, 0, false},
  };
  const std::string first = dir.WriteFile("a/file", "same size");
  const std::string second = dir.WriteFile("b/file", "SAME SIZE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    state.checkData = c.checkData;
    test::SetModifiedTimeNs(first, c.seconds1, c.nanos1);
    test::SetModifiedTimeNs(second, c.seconds2, c.nanos2);
    size_t shotsBefore = port.Shots().size();

    CompareFileStatus(state, port, first, second);

    EXPECT_EQ(state.log.Text(), c.timeFinding ? kTimeFinding + second + "\r\n" : "");
    EXPECT_EQ(state.log.outcome(), c.timeFinding ? OutcomeDifferences : OutcomeNone);
    EXPECT_EQ(state.bytesTotal.load(), 1.0 + 9) << "an equal-sized pair adds its size";
    EXPECT_EQ(state.bytesCompared.load(), 0.0);
    auto shots = port.Shots();
    ASSERT_EQ(shots.size() - shotsBefore, c.timeFinding ? 1u : 0u);
    if (c.timeFinding) {
      EXPECT_EQ(shots.back().outcome, OutcomeDifferences) << "set before shown";
    }
  }
}

// The two files of a pair on two devices of their own, whose file system types a case
// chooses; counts how often the checks ask for a type.
struct TwoDevices {
  static constexpr std::uint64_t kFirst = 1001, kSecond = 1002;
  std::string firstType = "ext4", secondType = "ext4";
  int asked = 0;

  void Install(test::HookPlatform& platform, const std::string& secondFolder) {
    platform.stat = [secondFolder](int folderFd, const char* name, bool followLinks,
                                   FileStatus* out) {
      int err = Platform::System().Stat(folderFd, name, followLinks, out);
      if (err == 0) out->device = std::string(name).starts_with(secondFolder) ? kSecond : kFirst;
      return err;
    };
    platform.fileSystemType = [this](std::uint64_t device) {
      ++asked;
      return device == kFirst ? firstType : device == kSecond ? secondType : "";
    };
  }
};

TEST_F(StatusCheck, SameStatusNeedsBothStatusesWithEqualSizesAndModifiedTimes) {
  struct Case {
    const char* name;
    const char* content2;  // nullptr: no second file
    time_t seconds2;
    long nanos2;
    bool same;
  };
  const Case cases[] = {
      {"same size and time", "SAME SIZE", kSomeTime, 0, true},
      {"within the same second", "SAME SIZE", kSomeTime, 900000000, true},
      {"a second apart", "SAME SIZE", kSomeTime + 1, 0, false},
      {"another size", "A LONGER SIZE", kSomeTime, 0, false},
      {"no second file", nullptr, 0, 0, false},
  };
  const std::string first = dir.WriteFile("a/file", "same size");
  test::SetModifiedTimeNs(first, kSomeTime, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    state.checkData = true;  // a data finding's question, whatever the status check compares
    const std::string second = dir / "b/file";
    ::unlink(second.c_str());
    if (c.content2) {
      dir.WriteFile("b/file", c.content2);
      test::SetModifiedTimeNs(second, c.seconds2, c.nanos2);
    }

    EXPECT_EQ(SameFileStatus(state, FileRef{kCurrentFolder, first.c_str()},
                             FileRef{kCurrentFolder, second.c_str()}),
              c.same);
    EXPECT_EQ(state.log.Text(), "") << "a question, not a check: it reports nothing";
  }
}

TEST_F(StatusCheck, TimesOneSecondApartAreTheSameWhenEitherFileLiesOnFat) {
  struct Case {
    const char* name;
    const char* firstType;
    const char* secondType;
    std::int64_t window;  // TimeRule::kAutomatic or seconds
    time_t secondLater;   // seconds, negative: earlier
    bool timeFinding;
  };
  constexpr std::int64_t kAuto = TimeRule::kAutomatic;
  const Case cases[] = {
      {"ext4 on both sides, 1 s apart", "ext4", "ext4", kAuto, 1, true},
      {"second on vfat, 1 s later", "ext4", "vfat", kAuto, 1, false},
      {"second on vfat, 1 s earlier", "ext4", "vfat", kAuto, -1, false},
      {"first on msdos, 1 s later", "msdos", "ext4", kAuto, 1, false},
      {"second on FAT through FUSE, 1 s earlier", "ext4", "fuse.fusefat", kAuto, -1, false},
      {"both on vfat, 2 s apart", "vfat", "vfat", kAuto, 2, true},
      {"both on vfat, 2 s earlier", "vfat", "vfat", kAuto, -2, true},
      {"exFAT keeps finer times", "ext4", "exfat", kAuto, 1, true},
      {"file system unknown", "", "", kAuto, 1, true},
      {"window 0 on vfat compares exactly", "vfat", "vfat", 0, 1, true},
      {"window 3 on ext4, 3 s later", "ext4", "ext4", 3, 3, false},
      {"window 3 on ext4, 3 s earlier", "ext4", "ext4", 3, -3, false},
      {"window 3 on ext4, 4 s earlier", "ext4", "ext4", 3, -4, true},
      {"window 3 on vfat, 4 s later", "vfat", "vfat", 3, 4, true},
  };
  const std::string first = dir.WriteFile("a/file", "same size");
  const std::string second = dir.WriteFile("b/file", "SAME SIZE");
  TwoDevices devices;
  devices.Install(platform, dir / "b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    state.checkData = false;
    state.fileSystems.Forget();
    state.modifiedTimes.SetWindow(c.window);
    devices.firstType = c.firstType;
    devices.secondType = c.secondType;
    test::SetModifiedTimeNs(first, kSomeTime, 700000000);
    test::SetModifiedTime(second, kSomeTime + c.secondLater);

    CompareFileStatus(state, port, first, second);

    EXPECT_EQ(state.log.Text(), c.timeFinding ? kTimeFinding + second + "\r\n" : "");
    EXPECT_EQ(state.log.outcome(), c.timeFinding ? OutcomeDifferences : OutcomeNone);
  }
}

TEST_F(StatusCheck, AsksTheFileSystemOfEachDeviceOnceUntilTheTypesAreForgotten) {
  const std::string first = dir.WriteFile("a/file", "same");
  const std::string second = dir.WriteFile("b/file", "same");
  test::SetModifiedTime(first, kSomeTime);
  test::SetModifiedTime(second, kSomeTime + 1);
  TwoDevices devices;
  devices.Install(platform, dir / "b");
  std::string fiveFindings;
  for (int i = 0; i < 5; ++i) {
    CompareFileStatus(state, port, first, second);
    fiveFindings += kTimeFinding + second + "\r\n";
  }
  EXPECT_EQ(devices.asked, 2) << "one question per device";
  EXPECT_EQ(state.log.Text(), fiveFindings) << "ext4 on both sides, 1 s apart";
  state.fileSystems.Forget();
  devices.secondType = "vfat";
  Reset();
  CompareFileStatus(state, port, first, second);
  EXPECT_EQ(devices.asked, 4) << "asked again after Forget";
  EXPECT_EQ(state.log.Text(), "");
}

TEST_F(StatusCheck, ReportsADifferentSizeOnceNamingTheSecondFileAndLeavesBytesTotal) {
  const std::string first = dir.WriteFile("a/file", "abc");
  const std::string second = dir.WriteFile("b/file", "abcd");
  test::SetModifiedTime(first, kSomeTime);
  test::SetModifiedTime(second, kSomeTime + 60);  // would be a time finding too
  for (int checkData : {0, 1}) {
    SCOPED_TRACE(checkData ? "Check Data on" : "Check Data off");
    Reset();
    state.checkData = checkData;
    size_t shotsBefore = port.Shots().size();

    CompareFileStatus(state, port, first, second);

    EXPECT_EQ(state.log.Text(), kSizeFinding + second + "\r\n");
    EXPECT_EQ(state.log.outcome(), OutcomeDifferences);
    EXPECT_EQ(state.bytesTotal.load(), 1.0);
    auto shots = port.Shots();
    ASSERT_EQ(shots.size() - shotsBefore, 1u);
    EXPECT_EQ(shots.back().outcome, OutcomeDifferences) << "set before shown";
  }
}

TEST_F(StatusCheck, StatusFailureIsOneFindingNamingTheFileWhoseStatusFailed) {
  const std::string present1 = dir.WriteFile("a/file", "abc");
  const std::string present2 = dir.WriteFile("b/file", "abc");
  const std::string missing1 = dir / "a/missing";
  const std::string missing2 = dir / "b/missing";
  struct Case {
    const char* name;
    std::string first, second;
    std::vector<std::string> unreadable;  // status calls on these fail with EIO
    std::string named;
  };
  const Case cases[] = {
      {"first missing", missing1, present2, {}, missing1},
      {"second missing", present1, missing2, {}, missing2},
      {"neither present", missing1, missing2, {}, missing1},
      {"first unreadable", present1, present2, {present1}, present1},
      {"second unreadable", present1, present2, {present2}, present2},
      {"neither readable", present1, present2, {present1, present2}, present1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::vector<std::string> looked;
    platform.stat = [&](int folderFd, const char* name, bool followLinks, FileStatus* out) {
      looked.push_back(name);
      if (std::find(c.unreadable.begin(), c.unreadable.end(), name) != c.unreadable.end())
        return EIO;
      return Platform::System().Stat(folderFd, name, followLinks, out);
    };
    size_t shotsBefore = port.Shots().size();

    CompareFileStatus(state, port, c.first, c.second);

    EXPECT_EQ(state.log.Text(), kStatusError + c.named + "\r\n");
    EXPECT_EQ(state.log.outcome(), OutcomeDifferences);
    EXPECT_EQ(state.bytesTotal.load(), 1.0);
    auto shots = port.Shots();
    ASSERT_EQ(shots.size() - shotsBefore, 1u);
    EXPECT_EQ(shots.back().outcome, OutcomeDifferences) << "set before shown";
    if (c.named == c.first) {
      EXPECT_EQ(std::count(looked.begin(), looked.end(), c.second), 0)
          << "the second file is not looked at when the first fails";
    }
  }
  platform.stat = nullptr;
}

TEST_F(StatusCheck, SizesFilesOfTwoGiBAndMoreExactly) {
  struct Case {
    const char* name;
    std::int64_t size1, size2;
    bool sizeFinding;
  };
  const Case cases[] = {
      {"2 GiB pair", 2 * kGiB, 2 * kGiB, false},
      {"5 GiB pair", 5 * kGiB, 5 * kGiB, false},
      {"4 GiB + 1 against 4 GiB + 2", 4 * kGiB + 1, 4 * kGiB + 2, true},
      {"4 GiB + 1 against 1 byte", 4 * kGiB + 1, 1, true},
      {"4 GiB against an empty file", 4 * kGiB, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string first = test::MakeSparseFile(dir / "first", c.size1);
    const std::string second = test::MakeSparseFile(dir / "second", c.size2);
    test::SetModifiedTime(first, kSomeTime);
    test::SetModifiedTime(second, kSomeTime);

    CompareFileStatus(state, port, first, second);

    EXPECT_EQ(state.log.Text(), c.sizeFinding ? kSizeFinding + second + "\r\n" : "");
    EXPECT_EQ(state.bytesTotal.load(), c.sizeFinding ? 1.0 : 1.0 + static_cast<double>(c.size1));
  }
}

TEST_F(StatusCheck, DanglingLinksAreComparedByTheirOwnStatus) {
  ASSERT_EQ(symlink("nowhere/target", (dir / "link1").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/target", (dir / "link2").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere/longer-target", (dir / "link3").c_str()), 0);
  test::SetModifiedTime(dir / "link1", kSomeTime);
  test::SetModifiedTime(dir / "link2", kSomeTime);
  test::SetModifiedTime(dir / "link3", kSomeTime);

  CompareFileStatus(state, port, dir / "link1", dir / "link2");
  EXPECT_EQ(state.log.Text(), "") << "no status error for a link that leads nowhere";
  EXPECT_EQ(state.log.outcome(), OutcomeNone);
  EXPECT_EQ(state.bytesTotal.load(), 1.0 + std::string("nowhere/target").size());

  Reset();
  test::SetModifiedTime(dir / "link2", kSomeTime + 1);
  CompareFileStatus(state, port, dir / "link1", dir / "link2");
  EXPECT_EQ(state.log.Text(), kTimeFinding + dir / "link2" + "\r\n") << "the link's own time";

  Reset();
  CompareFileStatus(state, port, dir / "link1", dir / "link3");
  EXPECT_EQ(state.log.Text(), kSizeFinding + dir / "link3" + "\r\n") << "the link's own size";
}

TEST_F(StatusCheck, LinksThatLeadSomewhereAreFollowed) {
  const std::string target = dir.WriteFile("target", "12345");
  const std::string other = dir.WriteFile("other", "abcde");
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  test::SetModifiedTime(target, kSomeTime);
  test::SetModifiedTime(other, kSomeTime);
  test::SetModifiedTime(dir / "link", kSomeTime - 3600);  // the link's own time differs

  CompareFileStatus(state, port, dir / "link", other);

  EXPECT_EQ(state.log.Text(), "");
  EXPECT_EQ(state.bytesTotal.load(), 1.0 + 5);
}

TEST_F(StatusCheck, PathsArePrintedByteForByte) {
  const std::string second = dir.WriteFile("caf\xe9 \x80\xff", "longer");
  const std::string first = dir.WriteFile("first", "short");
  CompareFileStatus(state, port, first, second);
  EXPECT_EQ(state.log.Text(), kSizeFinding + second + "\r\n");
}

TEST_F(StatusCheck, ReportsEvenWhenAStopWasRequested) {
  const std::string first = dir.WriteFile("first", "abc");
  const std::string second = dir.WriteFile("second", "abcd");
  state.abortRequested = true;
  CompareFileStatus(state, port, first, second);
  EXPECT_EQ(state.log.Text(), kSizeFinding + second + "\r\n");
}

// ---------------------------------------------------------------------------------------
// The data check

using DataCheck = FileChecks;

TEST_F(DataCheck, IdenticalFilesMatchAtEveryBlockBoundaryAndCountEveryByte) {
  const std::int64_t sizes[] = {0,
                                1,
                                kBlock - 1,
                                kBlock,
                                kBlock + 1,
                                2 * kBlock,
                                20 * kBlock - 1,
                                20 * kBlock,
                                20 * kBlock + 1,
                                21 * kBlock,
                                63 * kBlock + 17};
  for (std::int64_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    Reset();
    const std::string content = Pattern(static_cast<std::size_t>(size));
    const std::string first = dir.WriteFile("first", content);
    const std::string second = dir.WriteFile("second", content);

    EXPECT_TRUE(CompareFileData(state, first, second));

    EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(size));
    EXPECT_EQ(state.bytesTotal.load(), 1.0) << "the data check adds to bytesCompared only";
    EXPECT_EQ(state.log.Text(), "") << "the data check writes nothing";
    EXPECT_EQ(state.log.outcome(), OutcomeNone) << "nor sets the outcome";
    EXPECT_EQ(ledger.Opened(), 2u);
    ledger.ExpectEachOpenClosedOnce();
  }
}

TEST_F(DataCheck, ADifferenceIsFoundWhereItIsAndTheBlockHoldingItIsCountedInFull) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::int64_t offset;  // of the one differing byte
    std::int64_t counted;
  };
  constexpr std::int64_t kLong = 63 * kBlock + 17;
  const Case cases[] = {
      {"first byte", kLong, 0, kBlock},
      {"middle of the first block", kLong, 777, kBlock},
      {"last byte of the first block", kLong, kBlock - 1, kBlock},
      {"first byte of the second block", kLong, kBlock, 2 * kBlock},
      {"first byte of the 21st block", kLong, 20 * kBlock, 21 * kBlock},
      {"very last byte, short last block", kLong, kLong - 1, kLong},
      {"very last byte, whole blocks", 5 * kBlock, 5 * kBlock - 1, 5 * kBlock},
      {"very last byte, one block and one", kBlock + 1, kBlock, kBlock + 1},
      {"only byte", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const auto [first, second] = WritePair(c.size, c.offset);

    DataDifference difference;
    EXPECT_FALSE(CompareFileData(state, first, second, &difference));

    EXPECT_EQ(difference.at, c.offset);
    EXPECT_FALSE(difference.changed);
    EXPECT_EQ(difference.unreadable, 0);
    EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(c.counted));
    EXPECT_EQ(state.log.Text(), "");
    EXPECT_EQ(state.log.outcome(), OutcomeNone);
    ledger.ExpectEachOpenClosedOnce();
  }
}

TEST_F(DataCheck, FilesOfDifferentSizesAnswerTrueWithoutReading) {
  struct Case {
    const char* name;
    std::int64_t size1, size2;
  };
  const Case cases[] = {
      {"10 against 11 bytes", 10, 11},
      {"empty against one block", 0, kBlock},
      {"4 GiB + 1 against 4 GiB + 2", 4 * kGiB + 1, 4 * kGiB + 2},
      {"4 GiB + 1 against 1 byte", 4 * kGiB + 1, 1},  // equal if cut to 32 bits
      {"4 GiB against an empty file", 4 * kGiB, 0},
  };
  int reads = 0;
  platform.read = [&](int fd, void* buffer, std::size_t size) {
    ++reads;
    return Platform::System().Read(fd, buffer, size);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    reads = 0;
    const std::string first = test::MakeSparseFile(dir / "first", c.size1);
    const std::string second = test::MakeSparseFile(dir / "second", c.size2);

    EXPECT_TRUE(CompareFileData(state, first, second));

    EXPECT_EQ(reads, 0);
    EXPECT_EQ(state.bytesCompared.load(), 0.0);
    ledger.ExpectEachOpenClosedOnce();
  }
  platform.read = nullptr;
}

// Either file cut or grown after N of its bytes were read: never the same, and said to have
// changed, with where the shorter one ended, in a block or a chunk, at a boundary or not.
TEST_F(DataCheck, AFileCutOrGrownWhileReadSaysWhereTheShorterOneEnded) {
  constexpr std::int64_t kChunk = 20 * kBlock;
  struct Case {
    const char* name;
    int side;  // the file that changes
    std::int64_t size, after, newSize;
    std::int64_t at;
  };
  const Case cases[] = {
      {"the copy cut inside its only chunk", 2, 5000, 1000, 3000, 3000},
      {"the copy grown inside its only chunk", 2, 5000, 1000, 5001, 5000},
      {"the copy cut to a chunk boundary", 2, 3 * kChunk + 7, kChunk, 2 * kChunk, 2 * kChunk},
      {"the copy cut inside a later chunk", 2, 3 * kChunk + 7, kChunk, 2 * kChunk + 99,
       2 * kChunk + 99},
      {"the copy grown past its last chunk", 2, 3 * kChunk, kChunk, 4 * kChunk, 3 * kChunk},
      {"the original cut", 1, 3 * kChunk + 7, kChunk, kChunk + kBlock, kChunk + kBlock},
      {"the original grown", 1, 3 * kChunk + 7, 2 * kChunk, 3 * kChunk + 8, 3 * kChunk + 7},
  };
  // Through the cache: a direct read could not end at any byte the change comes after.
  state.copyFromDevice = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string content = Pattern(static_cast<std::size_t>(c.size));
    const std::string paths[] = {dir.WriteFile("first", content), dir.WriteFile("second", content)};
    test::HookPlatform changing;
    test::SizeChangesAfter change(changing, paths[c.side - 1], c.after, c.newSize);
    state.platform = &changing;

    DataDifference difference;
    EXPECT_FALSE(CompareFileData(state, paths[0], paths[1], &difference));

    state.platform = &platform;
    EXPECT_TRUE(change.Changed());
    EXPECT_TRUE(difference.changed);
    EXPECT_EQ(difference.at, c.at);
    EXPECT_EQ(difference.unreadable, 0);
  }
}

// Some file systems deliver a file in pieces shorter than asked for before its end. Such a
// short read must never be taken for the end of the file: the rest is still compared.
TEST_F(DataCheck, ReadsThatDeliverLessThanAskedStillCompareTheWholeFile) {
  constexpr std::int64_t kSize = 25 * kBlock + 7;  // more than one read-ahead chunk
  struct Case {
    const char* name;
    std::int64_t differsAt;  // -1: identical
    bool answer;
  };
  const Case cases[] = {
      {"identical", -1, true},
      {"differ in the last byte", kSize - 1, false},
      {"differ just after the first short read", 1000, false},
  };
  // Through the cache: a direct read of an unaligned length would fail.
  state.copyFromDevice = false;
  platform.read = [&](int fd, void* buffer, std::size_t size) {
    return Platform::System().Read(fd, buffer, std::min<std::size_t>(size, 999));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const auto [first, second] = WritePair(kSize, c.differsAt);

    EXPECT_EQ(CompareFileData(state, first, second), c.answer);
    if (c.answer) {
      EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(kSize));
    }
    ledger.ExpectEachOpenClosedOnce();
  }
  platform.read = nullptr;
}

TEST_F(DataCheck, ASideThatCannotBeOpenedAnswersFalse) {
  const std::string content = Pattern(3 * kBlock);
  const std::string readable1 = dir.WriteFile("readable1", content);
  const std::string readable2 = dir.WriteFile("readable2", content);
  const std::string locked = dir.WriteFile("locked", content);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  struct Case {
    const char* name;
    std::string first, second;
    int unreadable;  // the side whose failure it is
  };
  const Case cases[] = {
      {"second file locked", readable1, locked, 2},
      {"first file locked", locked, readable2, 1},
      {"both locked", locked, locked, 1},
      {"second file missing", readable1, dir / "missing", 2},
      {"first file missing", dir / "missing", readable2, 1},
  };
  test::AsUnprivileged([&] {
    // The precondition: as this user the locked file really cannot be opened.
    int fd = ::open(locked.c_str(), O_RDONLY);
    ASSERT_LT(fd, 0) << "the locked file opened: the rights case would prove nothing";
    ASSERT_EQ(errno, EACCES);
    fd = ::open(readable1.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);

    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Reset();
      int descriptors = test::OpenDescriptorCount();

      DataDifference difference;
      EXPECT_FALSE(CompareFileData(state, c.first, c.second, &difference));

      EXPECT_EQ(difference.at, kNotCompared) << "no contents compared, no position";
      EXPECT_EQ(difference.unreadable, c.unreadable);
      EXPECT_EQ(state.bytesCompared.load(), 0.0);
      EXPECT_EQ(test::OpenDescriptorCount(), descriptors) << "the first file was closed";
      ledger.ExpectEachOpenClosedOnce();
    }
  });
}

TEST_F(DataCheck, AReadErrorIsNeverAMatch) {
  struct Case {
    const char* name;
    int side;    // 1 or 2; 0 for both
    int onRead;  // which read of that side fails (1 = the first)
  };
  const Case cases[] = {
      {"first file, first read", 1, 1},    {"second file, first read", 2, 1},
      {"both files, first read", 0, 1},    {"first file, a later read", 1, 3},
      {"second file, a later read", 2, 3}, {"both files, a later read", 0, 3},
  };
  const std::string content = Pattern(static_cast<std::size_t>(64 * kBlock + 5));
  const std::string first = dir.WriteFile("first", content);
  const std::string second = dir.WriteFile("second", content);
  // Reads of a chunk each, counted: the copy through the cache (CopyReadTest covers the copy
  // read ahead from its device in larger pieces).
  state.copyFromDevice = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    int reads[3] = {0, 0, 0};
    platform.read = [&](int fd, void* buffer, std::size_t size) -> long {
      int side = ledger.Side(fd);
      if (++reads[side] == c.onRead && (c.side == 0 || c.side == side)) {
        errno = EIO;
        return -1;
      }
      return Platform::System().Read(fd, buffer, size);
    };

    EXPECT_FALSE(CompareFileData(state, first, second));
    ledger.ExpectEachOpenClosedOnce();
  }
  platform.read = nullptr;
}

TEST_F(DataCheck, AFileThatChangesSizeWhileReadGivesACleanAnswer) {
  constexpr std::int64_t kSize = 64 * kBlock + 5;
  const std::string content = Pattern(static_cast<std::size_t>(kSize));
  // Reads of a chunk each, counted: the copy through the cache (CopyReadTest covers the copy
  // read ahead from its device in larger pieces).
  state.copyFromDevice = false;
  struct Case {
    const char* name;
    int changedSide;
    std::int64_t newSize;  // -1: the side's reads end early (count 0) instead
  };
  const Case cases[] = {
      {"second file shrinks", 2, 2 * kBlock + 3}, {"second file shrinks to nothing", 2, 0},
      {"first file shrinks", 1, 2 * kBlock + 3},  {"second file grows", 2, kSize + 10},
      {"second file ends early", 2, -1},          {"first file ends early", 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string paths[3] = {"", dir.WriteFile("first", content),
                                  dir.WriteFile("second", content)};
    int reads[3] = {0, 0, 0};
    platform.read = [&](int fd, void* buffer, std::size_t size) -> long {
      int side = ledger.Side(fd);
      ++reads[side];
      if (c.newSize >= 0 && side == 1 && reads[1] == 2) {
        // Between the first and the second read of the first file.
        if (c.newSize > kSize) {
          std::string tail(static_cast<std::size_t>(c.newSize - kSize), 'x');
          int out = ::open(paths[c.changedSide].c_str(), O_WRONLY | O_APPEND);
          EXPECT_EQ(::write(out, tail.data(), tail.size()), static_cast<long>(tail.size()));
          ::close(out);
        } else {
          EXPECT_EQ(truncate(paths[c.changedSide].c_str(), static_cast<off_t>(c.newSize)), 0);
        }
      }
      if (c.newSize < 0 && side == c.changedSide && reads[side] >= 2) return 0;
      return Platform::System().Read(fd, buffer, size);
    };

    EXPECT_FALSE(CompareFileData(state, paths[1], paths[2]));
    EXPECT_LE(state.bytesCompared.load(), static_cast<double>(kSize) + 10);
    ledger.ExpectEachOpenClosedOnce();
  }
  platform.read = nullptr;
}

// A file cut, lengthened or replaced under its name at random moments of the comparison
// (a read of a side, drawn from a fixed seed so that a failure repeats): cut or lengthened,
// the pair is never the same; replaced, the comparison goes on with the file it opened.
TEST_F(DataCheck, FilesChangedAtRandomMomentsWhileComparedGiveACleanAnswer) {
  constexpr std::int64_t kSize = 3 * 20 * kBlock + 5;  // four reads of each side
  const std::string content = Pattern(static_cast<std::size_t>(kSize));
  enum class Change { Cut, Lengthen, Replace };
  // Reads of a chunk each, counted: the copy through the cache (CopyReadTest covers the copy
  // read ahead from its device in larger pieces).
  state.copyFromDevice = false;
  std::mt19937 random(20261215);
  for (int round = 0; round < 60; ++round) {
    const Change change = static_cast<Change>(round % 3);
    const int side = 1 + static_cast<int>(random() % 2);
    const int atRead = 1 + static_cast<int>(random() % 4);
    const std::int64_t newSize = static_cast<std::int64_t>(random() % kSize);
    SCOPED_TRACE("round " + std::to_string(round) + ": side " + std::to_string(side) + ", read " +
                 std::to_string(atRead) + ", size " + std::to_string(newSize));
    Reset();
    const std::string paths[3] = {"", dir.WriteFile("first", content),
                                  dir.WriteFile("second", content)};
    const std::string other = dir.WriteFile("other", Pattern(static_cast<std::size_t>(newSize)));
    int reads[3] = {0, 0, 0};
    bool changed = false;
    platform.read = [&](int fd, void* buffer, std::size_t size) -> long {
      const int reading = ledger.Side(fd);
      if (++reads[reading] == atRead && reading == side) {
        changed = true;
        if (change == Change::Cut) {
          EXPECT_EQ(truncate(paths[side].c_str(), static_cast<off_t>(newSize)), 0);
        } else if (change == Change::Lengthen) {
          int out = ::open(paths[side].c_str(), O_WRONLY | O_APPEND);
          EXPECT_EQ(::write(out, "tail", 4), 4);
          ::close(out);
        } else {
          EXPECT_EQ(rename(other.c_str(), paths[side].c_str()), 0);
        }
      }
      return Platform::System().Read(fd, buffer, size);
    };

    const bool same = CompareFileData(state, paths[1], paths[2]);
    ASSERT_TRUE(changed) << "the change came after the comparison";
    EXPECT_EQ(same, change == Change::Replace);
    EXPECT_LE(state.bytesCompared.load(), static_cast<double>(kSize) + 4);
    ledger.ExpectEachOpenClosedOnce();
  }
  platform.read = nullptr;
}

TEST_F(DataCheck, AStopAnswersTrueAfterTheBlockPairInHand) {
  struct Case {
    const char* name;
    std::int64_t differsAt;  // -1: identical
    bool answer;
    std::int64_t counted;
  };
  const Case cases[] = {
      {"identical files", -1, true, kBlock},
      {"difference in the second block, never reached", kBlock + 9, true, kBlock},
      {"difference in the block in hand", 9, false, kBlock},
  };
  constexpr std::int64_t kSize = 64 * kBlock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const auto [first, second] = WritePair(kSize, c.differsAt);
    state.abortRequested = true;  // raised before the first block pair is looked at

    EXPECT_EQ(CompareFileData(state, first, second), c.answer);

    EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(c.counted));
    ledger.ExpectEachOpenClosedOnce();
  }
}

TEST_F(DataCheck, AStopRaisedWhileALongComparisonRunsEndsItAtTheNextBlock) {
  const std::string first = test::MakeSparseFile(dir / "first", 2 * kGiB);
  const std::string second = test::MakeSparseFile(dir / "second", 2 * kGiB);
  test::Gate gate;
  std::atomic<int> reads = 0;  // the copy is read ahead on a thread of its own
  platform.read = [&](int fd, void* buffer, std::size_t size) {
    if (++reads == 1) gate.Arrive();  // hold the comparison inside its first read
    return Platform::System().Read(fd, buffer, size);
  };
  bool answer = false;
  std::thread comparison([&] { answer = CompareFileData(state, first, second); });

  bool arrived = gate.WaitArrived();
  state.abortRequested = true;
  gate.Release();
  comparison.join();
  platform.read = nullptr;

  ASSERT_TRUE(arrived);
  EXPECT_TRUE(answer);
  EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(kBlock));
  ledger.ExpectEachOpenClosedOnce();
}

// ---------------------------------------------------------------------------------------
// Large pairs: window by window, each window mapped or read

constexpr std::int64_t kWindow = 40 * kBlock;                   // the data check's window
constexpr std::int64_t kLarge = 12 * kWindow + 3 * kBlock + 7;  // twelve windows, a tail

// Where the mapping of the window starting at `offset` starts: whole 2 MiB steps.
std::int64_t MappedFrom(std::int64_t offset) {
  constexpr std::int64_t kStep = 2 * 1024 * 1024;
  return offset / kStep * kStep;
}

// The large-pair tests write one pair and steer the choice of each window's way through
// the platform's clock. The first five windows are read (the first is not timed), the
// next three mapped on trial. Faster: only reads advance the clock, so that mapping looks
// the faster and is taken for every whole window after the trial. Slower: mappings advance
// it far more, so that after the trial the rest are read.
// Refused: no file can be mapped and every window is read. The mappings made and undone
// are noted.
struct LargeDataCheck : FileChecks {
  const std::string content = Pattern(static_cast<std::size_t>(kLarge));
  std::string paths[3];  // [1] first, [2] second
  std::int64_t clock = 0;
  std::mutex mapsMutex;
  std::vector<std::int64_t> mappedAt[3];  // offsets mapped, per side
  int unmaps = 0;
  std::function<void(int side, std::int64_t offset)> onMapped;  // after a mapping is made

  void SetUp() override {
    state.copyFromDevice = false;  // the ways through a pair that both lie in the cache
    WritePairAgain();
  }

  void WritePairAgain() {
    paths[1] = dir.WriteFile("first", content);
    paths[2] = dir.WriteFile("second", content);
  }

  enum class Mapping { Faster, Slower, Refused };

  void Steer(Mapping mapping) {
    for (auto& offsets : mappedAt) offsets.clear();
    unmaps = 0;
    platform.nanoseconds = [this] { return clock; };
    platform.read = [this](int fd, void* buffer, std::size_t size) {
      clock += 1'000'000;
      return Platform::System().Read(fd, buffer, size);
    };
    platform.mapFile = [this, mapping](int fd, std::int64_t offset, std::size_t length,
                                       const char** address) {
      if (mapping == Mapping::Refused) return ENODEV;
      if (mapping == Mapping::Slower) clock += 1'000'000'000;
      int err = Platform::System().MapFile(fd, offset, length, address);
      const int side = ledger.Side(fd);
      if (err == 0) {
        std::lock_guard lock(mapsMutex);
        mappedAt[side].push_back(offset);
      }
      if (err == 0 && onMapped) onMapped(side, offset);
      return err;
    };
    platform.unmapFile = [this](const char* address, std::size_t length) {
      {
        std::lock_guard lock(mapsMutex);
        ++unmaps;
      }
      Platform::System().UnmapFile(address, length);
    };
  }

  void ExpectEverythingReleased() {
    ledger.ExpectEachOpenClosedOnce();
    std::lock_guard lock(mapsMutex);
    EXPECT_EQ(static_cast<std::size_t>(unmaps), mappedAt[1].size() + mappedAt[2].size())
        << "every mapping made is undone";
  }

  void TearDown() override {
    platform.read = nullptr;
    platform.mapFile = nullptr;
    platform.unmapFile = nullptr;
    platform.nanoseconds = nullptr;
  }
};

TEST_F(LargeDataCheck, WindowsMappedOrReadFindTheSameDifferencesAndCountTheSameBytes) {
  struct Case {
    const char* name;
    std::int64_t differsAt;  // -1: identical
  };
  const Case cases[] = {
      {"identical", -1},
      {"first byte, in the windows that are always read", 0},
      {"in a window mapped on trial", 6 * kWindow + 5},
      {"last byte of a window mapped on trial", 7 * kWindow - 1},
      {"first byte of the last whole window", 11 * kWindow},
      {"in the tail after the whole windows", 12 * kWindow + kBlock + 2},
      {"last byte", kLarge - 1},
  };
  for (Mapping mapping : {Mapping::Faster, Mapping::Slower, Mapping::Refused}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", mapping " +
                   (mapping == Mapping::Faster   ? "faster"
                    : mapping == Mapping::Slower ? "slower"
                                                 : "refused"));
      Reset();
      Steer(mapping);
      if (c.differsAt >= 0) {
        std::string changed = content;
        changed[c.differsAt] = static_cast<char>(~changed[c.differsAt]);
        paths[2] = dir.WriteFile("second", changed);
      }

      DataDifference difference;
      EXPECT_EQ(CompareFileData(state, paths[1], paths[2], &difference), c.differsAt < 0);
      EXPECT_EQ(difference.at, c.differsAt);

      const std::int64_t counted =
          c.differsAt < 0 ? kLarge : std::min(kLarge, (c.differsAt / kBlock + 1) * kBlock);
      EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(counted));
      // The windows of the trial mapped, and the other whole windows up to the difference
      // only when that ran faster.
      std::vector<std::int64_t> expected;
      const std::int64_t reached =
          c.differsAt < 0 ? 11 : std::min<std::int64_t>(11, c.differsAt / kWindow);
      const std::int64_t last = mapping == Mapping::Faster   ? reached
                                : mapping == Mapping::Slower ? std::min<std::int64_t>(7, reached)
                                                             : 4;
      for (std::int64_t w = 5; w <= last; ++w) expected.push_back(MappedFrom(w * kWindow));
      EXPECT_EQ(mappedAt[1], expected);
      EXPECT_EQ(mappedAt[2], expected);
      ExpectEverythingReleased();
      if (c.differsAt >= 0) paths[2] = dir.WriteFile("second", content);
    }
  }
}

TEST_F(LargeDataCheck, AStopIsSeenWithinAMappedWindow) {
  Steer(Mapping::Faster);
  onMapped = [this](int side, std::int64_t offset) {
    if (side == 2 && offset == MappedFrom(5 * kWindow)) state.abortRequested = true;
  };
  EXPECT_TRUE(CompareFileData(state, paths[1], paths[2]));
  EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(5 * kWindow + kBlock))
      << "the five windows read, then one block of the first mapped";
  ExpectEverythingReleased();
  onMapped = nullptr;
}

// A file cut short, lengthened or replaced under its name just after a window of it was
// mapped: a page past a cut file's new end faults when compared, which must end the
// comparison as "not the same", never the process.
TEST_F(LargeDataCheck, AFileChangedUnderAMappedWindowGivesACleanAnswer) {
  enum class Change { Cut, Lengthen, Replace };
  struct Case {
    const char* name;
    int side;
    std::int64_t atWindow;
    Change change;
    std::int64_t newSize;
    bool answer;
  };
  const Case cases[] = {
      {"second cut inside the mapped window", 2, 6, Change::Cut, 6 * kWindow + 3 * kBlock + 1,
       false},
      {"first cut inside the mapped window", 1, 7, Change::Cut, 7 * kWindow + 100, false},
      {"second cut to the mapped window's start", 2, 6, Change::Cut, 6 * kWindow, false},
      {"second cut to nothing", 2, 7, Change::Cut, 0, false},
      {"first cut in a later window", 1, 6, Change::Cut, 9 * kWindow + 17, false},
      {"second cut in the tail", 2, 10, Change::Cut, kLarge - 1, false},
      {"second lengthened", 2, 7, Change::Lengthen, kLarge + 4, false},
      {"second replaced under its name", 2, 6, Change::Replace, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Steer(Mapping::Faster);
    bool changed = false;
    onMapped = [&](int side, std::int64_t offset) {
      if (side != c.side || offset != MappedFrom(c.atWindow * kWindow) || changed) return;
      changed = true;
      const std::string& path = paths[c.side];
      if (c.change == Change::Cut) {
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(c.newSize)), 0);
      } else if (c.change == Change::Lengthen) {
        int out = ::open(path.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(::write(out, "tail", 4), 4);
        ::close(out);
      } else {
        const std::string other = dir.WriteFile("other", "something else");
        EXPECT_EQ(rename(other.c_str(), path.c_str()), 0);
      }
    };

    EXPECT_EQ(CompareFileData(state, paths[1], paths[2]), c.answer);
    EXPECT_TRUE(changed) << "the change came after the comparison";
    EXPECT_LE(state.bytesCompared.load(), static_cast<double>(kLarge));
    ExpectEverythingReleased();
    onMapped = nullptr;
    WritePairAgain();
  }
}

// The same cut made by another thread at a random moment while a mapped window is being
// compared (held back from the next window until the cut is done), many times over. The
// seed is fixed so that a failing round repeats its size and delay.
TEST_F(LargeDataCheck, FilesCutAtRandomMomentsOfAMappedWindowAreNeverTheSame) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 24; ++round) {
    const int side = 1 + round % 2;
    const std::int64_t newSize = static_cast<std::int64_t>(random() % kLarge);
    const unsigned spins = random() % 400000;
    SCOPED_TRACE("round " + std::to_string(round) + ": side " + std::to_string(side) + ", size " +
                 std::to_string(newSize) + ", spins " + std::to_string(spins));
    Reset();
    Steer(Mapping::Faster);
    std::thread cutter;
    std::atomic<bool> cut{false};
    onMapped = [&](int mappedSide, std::int64_t offset) {
      if (mappedSide == 2 && offset == MappedFrom(6 * kWindow)) {
        cutter = std::thread([&] {
          volatile unsigned spun = 0;
          while (spun < spins) spun = spun + 1;
          EXPECT_EQ(truncate(paths[side].c_str(), static_cast<off_t>(newSize)), 0);
          cut = true;
        });
      } else if (offset > MappedFrom(6 * kWindow)) {
        while (!cut) std::this_thread::yield();  // the next window waits for the cut
      }
    };
    // The tail is read, so the reads also wait for the cut.
    platform.read = [&](int fd, void* buffer, std::size_t size) {
      if (cutter.joinable())
        while (!cut) std::this_thread::yield();
      return Platform::System().Read(fd, buffer, size);
    };
    platform.nanoseconds = [] { return std::int64_t{0}; };  // the trial is all the mapping

    EXPECT_FALSE(CompareFileData(state, paths[1], paths[2]));
    if (cutter.joinable()) cutter.join();
    EXPECT_TRUE(cut.load());
    EXPECT_LE(state.bytesCompared.load(), static_cast<double>(kLarge));
    ExpectEverythingReleased();
    onMapped = nullptr;
    WritePairAgain();
  }
}

// The data check of two special files, run on a thread of its own so that a check that
// blocks or reads without end fails the test instead of hanging it.
struct SpecialCase {
  const char* name;
  std::string first, second;
  bool answer;
};

void ExpectSpecialAnswers(const std::vector<SpecialCase>& cases) {
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<VerifyState>();
    auto answer = std::make_shared<std::atomic<int>>(-1);
    bool finished = test::FinishesWithin(10.0, [state, answer, first = c.first, second = c.second] {
      answer->store(CompareFileData(*state, first, second) ? 1 : 0);
    });
    if (!finished) {
      state->abortRequested = true;  // a check reading without end stops at its next block
      ADD_FAILURE() << "the data check did not finish: it blocked or read without end";
      continue;
    }
    EXPECT_EQ(answer->load(), c.answer ? 1 : 0);
    EXPECT_EQ(state->bytesCompared.load(), 0.0) << "no data were read";
  }
}

// A Unix socket bound at `path`; the socket file stays when the socket is closed.
void MakeSocketFile(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(DataCheck, SpecialFilesAreNeverReadAndNeverBlock) {
  ASSERT_EQ(mkfifo((dir / "fifo1").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "fifo2").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  MakeSocketFile(dir / "socket1");
  MakeSocketFile(dir / "socket2");
  const std::string empty = dir.WriteFile("empty", "");
  const std::string folder1 = dir.MakeFolder("folder1");
  const std::string folder2 = dir.MakeFolder("folder2");

  ExpectSpecialAnswers({
      {"two FIFOs without writers", dir / "fifo1", dir / "fifo2", true},
      {"FIFO against a regular file", dir / "fifo1", empty, false},
      {"regular file against a FIFO", empty, dir / "fifo2", false},
      {"/dev/null against /dev/null", "/dev/null", "/dev/null", true},
      {"/dev/zero against /dev/zero through a link", "/dev/zero", dir / "zero", true},
      {"/dev/zero against /dev/null", "/dev/zero", "/dev/null", false},
      {"/dev/null against /dev/zero", "/dev/null", "/dev/zero", false},
      {"/dev/null against an empty regular file", "/dev/null", empty, false},
      {"two sockets", dir / "socket1", dir / "socket2", true},
      {"socket against a FIFO", dir / "socket1", dir / "fifo1", false},
      {"two folders", folder1, folder2, false},
      {"folder against a regular file", folder1, empty, false},
      {"regular file against a folder", empty, folder2, false},
  });
}

TEST_F(DataCheck, FIFOsWithWritersAreNotReadEither) {
  ASSERT_EQ(mkfifo((dir / "fifo1").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "fifo2").c_str(), 0644), 0);
  // Writers that stay open: a reader would wait for them for ever.
  int writer1 = ::open((dir / "fifo1").c_str(), O_RDWR | O_NONBLOCK);
  int writer2 = ::open((dir / "fifo2").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer1, 0);
  ASSERT_GE(writer2, 0);

  ExpectSpecialAnswers({{"writers, nothing written", dir / "fifo1", dir / "fifo2", true}});

  ASSERT_EQ(::write(writer1, "abc", 3), 3);
  ASSERT_EQ(::write(writer2, "xyz", 3), 3);
  ExpectSpecialAnswers({{"different bytes waiting", dir / "fifo1", dir / "fifo2", true}});

  char left[8];
  EXPECT_EQ(::read(writer1, left, sizeof left), 3) << "the check took nothing from the FIFO";
  ::close(writer1);
  ::close(writer2);
}

TEST_F(DataCheck, DanglingLinksCompareTheirTargetTexts) {
  ASSERT_EQ(symlink("nowhere/target", (dir / "link1").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/target", (dir / "link2").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/Target", (dir / "link3").c_str()), 0);
  const std::string file = dir.WriteFile("file", "nowhere/target");

  EXPECT_TRUE(CompareFileData(state, dir / "link1", dir / "link2"));
  EXPECT_FALSE(CompareFileData(state, dir / "link1", dir / "link3"));
  EXPECT_FALSE(CompareFileData(state, dir / "link1", file));
  EXPECT_FALSE(CompareFileData(state, file, dir / "link2"));
  EXPECT_EQ(state.bytesCompared.load(), 0.0);
}

TEST_F(DataCheck, LinksThatLeadSomewhereCompareTheirTargetsData) {
  const std::string content = Pattern(static_cast<std::size_t>(kBlock + 3));
  const std::string target = dir.WriteFile("target", content);
  const std::string same = dir.WriteFile("same", content);
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);

  EXPECT_TRUE(CompareFileData(state, dir / "link", same));
  EXPECT_EQ(state.bytesCompared.load(), static_cast<double>(kBlock + 3));
}

}  // namespace
}  // namespace kelvara
