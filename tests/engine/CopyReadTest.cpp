// How the data check reads the second file of a pair: directly from the device where the
// file system allows it, with aligned buffers and lengths whatever the file's size, or
// else after dropping its pages, or through the cache; decided once per device; and a
// file that changes size while it is read.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "checks/FileChecks.h"
#include "report/VerifyState.h"
#include "system/CopyProof.h"
#include "system/FileSystems.h"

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
    state.deviceReads.Clear();
    secondReads.clear();
    secondFd = -1;
  }

  // Proven, in memory, and not proven by reason.
  DeviceReadFigures Counts() const { return state.deviceReads.Figures(); }
};

DeviceReadFigures Figures(std::uint64_t proven, std::uint64_t memory = 0,
                          std::optional<Unproven> reason = std::nullopt,
                          std::uint64_t unproven = 0) {
  DeviceReadFigures figures;
  figures.proven = proven;
  figures.memory = memory;
  if (reason) figures.unproven[static_cast<std::size_t>(*reason)] = unproven;
  return figures;
}

const DeviceReadFigures kOneDirect = Figures(1);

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

// While the copy is read from its drive, a first file that is all in the page cache is
// compared where it lies, mapped a window at a time, not copied out of the cache: a pair
// over two windows that differs at either end of a window, or not at all; a first file
// that cannot be mapped, or only once, is read instead; one cut short after its first
// window is never the same.
TEST_F(CopyReads, AFirstFileInTheCacheIsComparedMappedWhileTheCopyIsReadFromItsDrive) {
  if (!DirectReadsHere()) GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
  constexpr std::int64_t kMapWindow = 64 * static_cast<std::int64_t>(DataBuffers::kChunk);
  constexpr std::int64_t kSize = kMapWindow + DataBuffers::kChunk + 100;
  enum Event { None, MapRefused, SecondMapRefused, FirstCut };
  struct Case {
    const char* name;
    std::int64_t differsAt;  // -1: the same
    Event event;
    int maps;  // of the first file
  };
  const Case cases[] = {
      {"the same", -1, None, 2},
      {"the first byte differs", 0, None, 1},
      {"the first window's last byte differs", kMapWindow - 1, None, 1},
      {"the second window's first byte differs", kMapWindow, None, 2},
      {"the last byte differs", kSize - 1, None, 2},
      {"the first file cannot be mapped", kSize - 1, MapRefused, 0},
      {"the first file is mapped once only", kSize - 1, SecondMapRefused, 1},
      {"the first file cut short after its first window", -1, FirstCut, 2},
  };
  const std::string content = Pattern(static_cast<std::size_t>(kSize));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WritePair(content, c.differsAt);
    int firstFd = -1, maps = 0;
    platform.openFile = [&](int folderFd, const char* name, int* fd) {
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0 && name == second) secondFd = *fd;
      if (err == 0 && name == first) firstFd = *fd;
      return err;
    };
    // The first file is wholly in the cache just after it is written, unless the kernel
    // has had to write it back and drop it meanwhile: its count is answered here so the
    // case does not depend on the machine's memory. The copy's pages are still counted.
    const auto wholeFirst = [&](std::int64_t offset, std::int64_t length, std::uint64_t* resident) {
      const std::int64_t page = Platform::System().PageSize();
      *resident =
          static_cast<std::uint64_t>(((length > 0 ? length : kSize - offset) + page - 1) / page);
      return 0;
    };
    platform.cachedPages = [&](int fd, std::int64_t offset, std::int64_t length,
                               std::uint64_t* resident) {
      return fd == firstFd ? wholeFirst(offset, length, resident)
                           : Platform::System().CachedPages(fd, offset, length, resident);
    };
    platform.mappedResidentPages = [&](int fd, std::int64_t offset, std::int64_t length,
                                       std::uint64_t* resident) {
      return fd == firstFd ? wholeFirst(offset, length, resident)
                           : Platform::System().MappedResidentPages(fd, offset, length, resident);
    };
    platform.mapFile = [&](int fd, std::int64_t offset, std::size_t length, const char** address) {
      EXPECT_EQ(fd, firstFd) << "the copy is never mapped";
      if (c.event == MapRefused || (c.event == SecondMapRefused && maps == 1)) return ENODEV;
      ++maps;
      const int err = Platform::System().MapFile(fd, offset, length, address);
      if (c.event == FirstCut && maps == 2) {
        EXPECT_EQ(truncate(first.c_str(), kMapWindow + 4096), 0);
      }
      return err;
    };
    DataDifference difference;
    EXPECT_EQ(CompareFileData(state, first, second, &difference),
              c.differsAt < 0 && c.event != FirstCut);
    if (c.differsAt >= 0) {
      EXPECT_EQ(difference.at, c.differsAt);
    }
    // A mapped page past the cut faults: the files' sizes now tell where the shorter ends.
    EXPECT_EQ(difference.changed, c.event == FirstCut);
    if (c.event == FirstCut) {
      EXPECT_EQ(difference.at, kMapWindow + 4096);
    }
    EXPECT_EQ(maps, c.maps);
    EXPECT_EQ(Counts(), kOneDirect);
  }
}

// What the file system allows decides the way, once per device, and what it is decides
// whether a read can be proven to come from the drive; each way still finds a difference.
// No page is ever found in memory here: the proof itself has its own cases below.
TEST_F(CopyReads, TheFileSystemDecidesTheWayAndWhetherReadsCanBeProvenOncePerDevice) {
  const std::string image = dir.WriteFile("image", "a device's bytes");
  const std::string unreadable = dir.WriteFile("unreadable", "");
  struct Case {
    const char* name;
    std::string type;
    std::string source;  // the mount's source
    bool directRefused;
    bool dropRefused;
    bool fromDevice;           // state.copyFromDevice
    DeviceReadFigures counts;  // for three pairs
    // Calls for three pairs: the device's first file is asked once to decide, then each
    // file is readied as decided.
    int directAsked;  // SetDirectReads(fd, true)
    int writeBacks;
    int drops;
  };
  const bool direct = DirectReadsHere();
  const Case cases[] = {
      {"tmpfs: in memory", "tmpfs", "", false, false, true, Figures(0, 3), 0, 0, 0},
      {"fusefat with no device: its server's cache", "fuse.fusefat", "fusefat", false, false, true,
       Figures(0, 0, Unproven::FuseServerCache, 3), 0, 3, 4},
      {"fuseblk on a readable device (an image here)", "fuseblk", image, false, false, true,
       Figures(3), 0, 0, 1},
      {"fuseblk on a device that cannot be opened", "fuseblk", unreadable, false, false, true,
       Figures(0, 0, Unproven::DeviceNotReadable, 3), 0, 3, 4},
      {"fuse.sshfs: over the network", "fuse.sshfs", "me@host:", false, false, true,
       Figures(0, 0, Unproven::Network, 3), 0, 3, 4},
      {"xfs refusing direct reads", "xfs", "/dev/sdz1", true, false, true, Figures(3), 1, 0, 1},
      {"nfs4 refusing both", "nfs4", "host:/export", true, true, true,
       Figures(0, 0, Unproven::Network, 3), 1, 0, 1},
      {"zfs: a cache of its own", "zfs", "tank/home", true, false, true,
       Figures(0, 0, Unproven::FileSystemCache, 3), 1, 3, 4},
      {"ext4, --cached", "ext4", "/dev/sdz1", false, false, false,
       Figures(0, 0, Unproven::CachedOnRequest, 3), 0, 0, 0},
      {"ext4", "ext4", "/dev/sdz1", false, false, true, Figures(3), 4, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.directAsked > 1 && !direct) continue;  // needs real direct reads
    SCOPED_TRACE(c.name);
    Reset();
    state.copyFromDevice = c.fromDevice;
    int typesAsked = 0, directAsked = 0, writeBacks = 0, drops = 0;
    platform.fileSystemType = [&](std::uint64_t) {
      ++typesAsked;
      return c.type;
    };
    platform.mountSource = [&](std::uint64_t) { return c.source; };
    platform.openFile = [&](int folderFd, const char* name, int* fd) {
      if (name == unreadable) return EACCES;
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0 && name == second) secondFd = *fd;
      return err;
    };
    platform.cachedPages = [](int, std::int64_t, std::int64_t, std::uint64_t* resident) {
      *resident = 0;
      return 0;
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
    // Each unproven file is noted on its mount, for the closing lines.
    const std::vector<UnprovenMount> mounts = state.fileSystems.UnprovenMounts();
    if (c.counts.UnprovenTotal() > 0 && c.fromDevice) {
      ASSERT_EQ(mounts.size(), 1u);
      EXPECT_EQ(mounts[0].files, 3u);
    } else {
      EXPECT_TRUE(mounts.empty());
    }
  }
}

// What stands below the copy's file system decides whether its reads are proven: a loop
// device's image (its pages dropped and proven gone once per run where the device reads
// through them, memory where the image lies in memory), the members of a device-mapper or
// md device, data kept inline or compressed, a file system with a cache of its own or one
// not known, and an overlay's file proven as the file of its layer. Every answer of the
// kernel is the platform's: sysfs, the mount table, FIEMAP, the page counts.
TEST_F(CopyReads, TheLayersBelowTheFileSystemDecideWhetherReadsAreProven) {
  const std::string image = dir.WriteFile("image", "a loop device's image");
  constexpr std::uint64_t kImageDevice = 0xf001, kMemberDevice = 0xf002, kLayerDevice = 0xf003;
  constexpr std::uint32_t kPlain = FIEMAP_EXTENT_LAST;
  struct Case {
    const char* name;
    std::string type;          // of the copy's file system
    std::string backing;       // loop/backing_file of the copy's device, or of its member
    bool member;               // the copy's device is a device-mapper one over a member
    bool direct;               // loop/dio
    std::string belowType;     // of the image's file system, or of the overlay's layer
    std::string options;       // the overlay's mount options
    std::uint32_t flags;       // FIEMAP's of the files, and of the image
    int extentsErr;            // FIEMAP's answer
    std::uint64_t imagePages;  // cachestat's of the image, every time
    DeviceReadFigures counts;  // for three pairs
    int imageDrops;
  };
  const Case cases[] = {
      {"ext4 with its data in its blocks", "ext4", "", false, false, "", "", kPlain, 0, 0,
       Figures(3), 0},
      {"btrfs: data kept inline", "btrfs", "", false, false, "", "",
       FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED | kPlain, 0, 0,
       Figures(0, 0, Unproven::FileSystemCache, 3), 0},
      {"btrfs: data compressed", "btrfs", "", false, false, "", "", FIEMAP_EXTENT_ENCODED, 0, 0,
       Figures(0, 0, Unproven::FileSystemCache, 3), 0},
      {"btrfs: extents not told", "btrfs", "", false, false, "", "", 0, EOPNOTSUPP, 0,
       Figures(0, 0, Unproven::ResidencyUnknown, 3), 0},
      {"xfs: extents never asked", "xfs", "", false, false, "", "", 0, EIO, 0, Figures(3), 0},
      {"squashfs: a cache of its own", "squashfs", "", false, false, "", "", kPlain, 0, 0,
       Figures(0, 0, Unproven::FileSystemCache, 3), 0},
      {"erofs: a cache of its own", "erofs", "", false, false, "", "", kPlain, 0, 0,
       Figures(0, 0, Unproven::FileSystemCache, 3), 0},
      {"a file system not known", "reiser4", "", false, false, "", "", kPlain, 0, 0,
       Figures(0, 0, Unproven::ResidencyUnknown, 3), 0},
      {"loop over an image on a disk, through its cache: dropped once", "ext4", image, false, false,
       "ext4", "", kPlain, 0, 0, Figures(3), 1},
      {"loop over an image whose pages stay", "ext4", image, false, false, "ext4", "", kPlain, 0, 5,
       Figures(0, 0, Unproven::PagesInUse, 3), 3},
      {"loop reading its image directly: not dropped", "ext4", image, false, true, "ext4", "",
       kPlain, 0, 7, Figures(3), 0},
      {"loop over an image in tmpfs: memory", "ext4", image, false, false, "tmpfs", "", kPlain, 0,
       0, Figures(0, 3), 1},
      {"loop over a compressed image", "ext4", image, false, true, "btrfs", "",
       FIEMAP_EXTENT_ENCODED, 0, 0, Figures(0, 0, Unproven::FileSystemCache, 3), 0},
      {"loop over an image removed since", "ext4", image + " (deleted)", false, false, "ext4", "",
       kPlain, 0, 0, Figures(0, 0, Unproven::LayerUnknown, 3), 0},
      {"loop over an image on squashfs", "ext4", image, false, true, "squashfs", "", kPlain, 0, 0,
       Figures(0, 0, Unproven::FileSystemCache, 3), 0},
      {"device-mapper over a loop over an image in tmpfs", "xfs", image, true, false, "tmpfs", "",
       kPlain, 0, 0, Figures(0, 3), 1},
      {"device-mapper over a disk in memory", "xfs", "", true, false, "", "", kPlain, 0, 0,
       Figures(0, 3), 0},
      {"overlay: the lower layer's file proven", "overlay", "", false, false, "ext4",
       "rw,lowerdir=/,upperdir=/nowhere,workdir=/w", kPlain, 0, 0, Figures(3), 0},
      {"overlay: the layer's file compressed", "overlay", "", false, false, "btrfs",
       "rw,lowerdir=/", FIEMAP_EXTENT_ENCODED, 0, 0, Figures(0, 0, Unproven::FileSystemCache, 3),
       0},
      {"overlay: the layer's file on tmpfs", "overlay", "", false, false, "tmpfs", "rw,lowerdir=/",
       kPlain, 0, 0, Figures(0, 3), 0},
      {"overlay: no layer holds the file", "overlay", "", false, false, "ext4",
       "rw,lowerdir=/nowhere:/either", kPlain, 0, 0, Figures(0, 0, Unproven::LayerUnknown, 3), 0},
      {"overlay with metacopy", "overlay", "", false, false, "ext4",
       "rw,lowerdir=/,upperdir=/u,workdir=/w,metacopy=on", kPlain, 0, 0,
       Figures(0, 0, Unproven::LayerUnknown, 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    FileStatus own;
    ASSERT_EQ(Platform::System().Stat(kCurrentFolder, dir.Path().c_str(), true, &own), 0);
    const std::uint64_t copyDevice = own.device;
    std::vector<int> imageFds, layerFds;
    int imageDrops = 0;
    const auto typeOf = [&](std::uint64_t device) -> std::string {
      if (device == copyDevice) return c.type;
      return device == kImageDevice || device == kLayerDevice ? c.belowType : "";
    };
    const auto among = [](const std::vector<int>& fds, int fd) {
      return std::find(fds.begin(), fds.end(), fd) != fds.end();
    };
    platform.fileSystemType = typeOf;
    platform.mountOf = [&](int, std::uint64_t device) {
      // The copy's mount at the root, whatever the machine's mount table names: the
      // overlay's layers ("lowerdir=/") then hold the test's files under their own paths.
      return MountFacts{typeOf(device), "", device == copyDevice ? c.options : "",
                        device == copyDevice ? "/" : ""};
    };
    platform.openFile = [&](int folderFd, const char* name, int* fd) {
      const std::string path = name;
      const bool isImage = path == image;
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0 && path == second) secondFd = *fd;
      if (err == 0 && isImage) imageFds.push_back(*fd);
      if (err == 0 && path.starts_with("//")) layerFds.push_back(*fd);  // a layer's file
      return err;
    };
    platform.statOpen = [&](int fd, FileStatus* out) {
      const int err = Platform::System().StatOpen(fd, out);
      if (among(imageFds, fd)) out->device = kImageDevice;
      if (among(layerFds, fd)) out->device = kLayerDevice;
      return err;
    };
    const std::uint64_t withBacking = c.member ? kMemberDevice : copyDevice;
    platform.blockDeviceFact = [&](std::uint64_t device, const char* name) -> std::string {
      const std::string fact = name;
      if (device == withBacking && fact == "loop/backing_file") return c.backing + "\n";
      if (device == withBacking && fact == "loop/dio") return c.direct ? "1\n" : "0\n";
      if (device == kMemberDevice && fact == "uevent" && c.backing.empty())
        return "MAJOR=252\nMINOR=0\nDEVNAME=zram0\n";
      return "";
    };
    platform.blockDeviceMembers = [&](std::uint64_t device) {
      return device == copyDevice && c.member ? std::vector<std::uint64_t>{kMemberDevice}
                                              : std::vector<std::uint64_t>{};
    };
    platform.extentFlags = [&](int, std::uint32_t* flags) {
      *flags = c.flags;
      return c.extentsErr;
    };
    platform.cachedPages = [&](int fd, std::int64_t, std::int64_t, std::uint64_t* resident) {
      *resident = among(imageFds, fd) ? c.imagePages : 0;
      return 0;
    };
    platform.dropCached = [&](int fd) {
      if (among(imageFds, fd)) ++imageDrops;
      return Platform::System().DropCached(fd);
    };
    for (int pair = 0; pair < 3; ++pair) {
      WritePair(Pattern(70000), pair == 1 ? 69999 : -1);
      EXPECT_EQ(CompareFileData(state, first, second), pair != 1);
    }
    EXPECT_EQ(Counts(), c.counts);
    EXPECT_EQ(imageDrops, c.imageDrops);
  }
}

// The proof before each read of the copy: the pages of the file (and below a FUSE server,
// of its device) counted once, written back and dropped when some are there, counted again.
// Only none left proves the read. The count by cachestat where the kernel has it, else by
// mincore on a mapping; a count that the kernel keeps from the process proves nothing.
TEST_F(CopyReads, AReadIsProvenOnlyWhenNoPageOfTheFileIsLeftInMemory) {
  const std::string device = dir.WriteFile("device", "the bytes of a device");
  constexpr std::uint64_t kPages = 18;  // of the 70000-byte file
  struct Count {
    int err;
    std::uint64_t pages;
  };
  const Count kMissing{ENOSYS, 0};
  struct Case {
    const char* name;
    bool fuseDevice;            // the copy lies on fuseblk over `device`
    std::vector<Count> file;    // cachestat's answers for the file, one per call
    std::vector<Count> mapped;  // mincore's, where cachestat is missing
    std::vector<Count> node;    // cachestat's for the device, after the file is proven
    std::optional<Unproven> reason;
    int writeBacks;  // of the file and the device
  };
  const Case cases[] = {
      {"no page in memory", false, {{0, 0}}, {}, {}, std::nullopt, 0},
      {"the whole file in memory, dropped", false, {{0, kPages}, {0, 0}}, {}, {}, std::nullopt, 1},
      {"part of the file in memory, dropped", false, {{0, 3}, {0, 0}}, {}, {}, std::nullopt, 1},
      {"part of the file held in memory", false, {{0, 3}, {0, 3}}, {}, {}, Unproven::PagesInUse, 1},
      {"the whole file held in memory",
       false,
       {{0, kPages}, {0, kPages}},
       {},
       {},
       Unproven::PagesInUse,
       1},
      {"no cachestat: mincore finds none", false, {kMissing}, {{0, 0}}, {}, std::nullopt, 0},
      {"no cachestat: mincore finds some, then none",
       false,
       {kMissing, kMissing},
       {{0, 5}, {0, 0}},
       {},
       std::nullopt,
       1},
      {"no cachestat: mincore finds some left",
       false,
       {kMissing, kMissing},
       {{0, 5}, {0, 1}},
       {},
       Unproven::PagesInUse,
       1},
      {"no cachestat, and mincore may not tell",
       false,
       {kMissing},
       {{EPERM, 0}},
       {},
       Unproven::ResidencyUnknown,
       0},
      {"cachestat refused", false, {{EPERM, 0}}, {}, {}, Unproven::ResidencyUnknown, 0},
      {"fuseblk: file and device dropped", true, {{0, 0}}, {}, {{0, 40}, {0, 0}}, std::nullopt, 1},
      {"fuseblk: the device's pages stay",
       true,
       {{0, 0}},
       {},
       {{0, 40}, {0, 2}},
       Unproven::PagesInUse,
       1},
      {"fuseblk: no cachestat for the device",
       true,
       {kMissing},
       {{0, 0}},
       {kMissing},
       Unproven::ResidencyUnknown,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    int deviceFd = -1;
    std::size_t fileCalls = 0, mappedCalls = 0, nodeCalls = 0;
    int writeBacks = 0;
    std::vector<std::int64_t> lengthsAsked;
    platform.fileSystemType = [&](std::uint64_t) { return c.fuseDevice ? "fuseblk" : "ext4"; };
    platform.mountSource = [&](std::uint64_t) { return c.fuseDevice ? device : "/dev/sdz1"; };
    platform.openFile = [&](int folderFd, const char* name, int* fd) {
      const int err = Platform::System().OpenFile(folderFd, name, fd);
      if (err == 0 && name == second) secondFd = *fd;
      if (err == 0 && name == device) deviceFd = *fd;
      return err;
    };
    const auto answer = [](const std::vector<Count>& answers, std::size_t& calls,
                           std::uint64_t* resident) {
      EXPECT_LT(calls, answers.size()) << "asked once more than expected";
      if (calls >= answers.size()) return EIO;
      const Count count = answers[calls++];
      *resident = count.pages;
      return count.err;
    };
    platform.cachedPages = [&](int fd, std::int64_t offset, std::int64_t length,
                               std::uint64_t* resident) {
      EXPECT_EQ(offset, 0);
      if (fd == deviceFd) return answer(c.node, nodeCalls, resident);
      EXPECT_EQ(fd, secondFd);
      lengthsAsked.push_back(length);
      return answer(c.file, fileCalls, resident);
    };
    platform.mappedResidentPages = [&](int fd, std::int64_t offset, std::int64_t length,
                                       std::uint64_t* resident) {
      EXPECT_EQ(fd, secondFd) << "a device is never counted page by page";
      EXPECT_EQ(offset, 0);
      EXPECT_EQ(length, 70000);
      return answer(c.mapped, mappedCalls, resident);
    };
    platform.writeBack = [&](int fd) {
      ++writeBacks;
      return Platform::System().WriteBack(fd);
    };
    WritePair(Pattern(70000), 69999);

    EXPECT_FALSE(CompareFileData(state, first, second));
    EXPECT_EQ(Counts(), c.reason ? Figures(0, 0, c.reason, 1) : Figures(1));
    EXPECT_EQ(fileCalls, c.file.size());
    EXPECT_EQ(mappedCalls, c.mapped.size());
    EXPECT_EQ(nodeCalls, c.node.size());
    EXPECT_EQ(writeBacks, c.writeBacks);
    for (std::int64_t length : lengthsAsked) EXPECT_EQ(length, 70000);
  }
}

// The real counts: a file just written is in memory, and both ways of counting say how
// much; written back and dropped, none is left, unless a page is held mapped and locked.
TEST(Residency, BothWaysOfCountingSeeWhatIsInMemoryAndWhatStays) {
  test::TempDir dir;
  const std::string path = dir.WriteFile("file", Pattern(64 * 4096));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Platform& platform = Platform::System();
  std::uint64_t byCachestat = 0, byMincore = 0;
  const int cachestatErr = platform.CachedPages(fd, 0, 0, &byCachestat);
  ASSERT_EQ(platform.MappedResidentPages(fd, 0, 0, &byMincore), 0);
  EXPECT_EQ(byMincore, 64u);
  if (cachestatErr != ENOSYS) {
    ASSERT_EQ(cachestatErr, 0);
    EXPECT_EQ(byCachestat, 64u);
    ASSERT_EQ(platform.CachedPages(fd, 4096, 3 * 4096, &byCachestat), 0);
    EXPECT_EQ(byCachestat, 3u);
  }
  ASSERT_EQ(platform.MappedResidentPages(fd, 4096, 3 * 4096, &byMincore), 0);
  EXPECT_EQ(byMincore, 3u);

  std::uint64_t left = 0;
  ASSERT_EQ(platform.WriteBack(fd), 0);
  ASSERT_EQ(platform.DropCached(fd), 0);
  ASSERT_EQ(ResidentPages(platform, fd, 0, 0, &left), 0);
  if (left != 0) {
    close(fd);
    GTEST_SKIP() << "the temporary folder's file system keeps its files in memory";
  }
  // A page that another mapping holds locked stays whatever is dropped. Locked through the
  // system call itself: a ThreadSanitizer build makes the C library's mlock do nothing.
  void* held = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(held, MAP_FAILED);
  if (syscall(SYS_mlock, held, 4096) == 0) {
    EXPECT_EQ(ProveNothingCached(platform, fd, 64 * 4096, ""), Unproven::PagesInUse);
    syscall(SYS_munlock, held, 4096);
  }
  munmap(held, 4096);
  EXPECT_EQ(ProveNothingCached(platform, fd, 64 * 4096, ""), std::nullopt);
  EXPECT_EQ(ResidentPages(platform, fd, 0, 0, &left), 0);
  EXPECT_EQ(left, 0u);
  close(fd);
}

}  // namespace
}  // namespace kelvara
