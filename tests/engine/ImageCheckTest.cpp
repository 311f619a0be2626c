// An image against its drive through the platform layer: the drive read in order with reads
// in flight or on a thread, a read error at an offset, the image decompressed as read (good,
// in several streams, cut short, damaged), and the reports of a single-file run of an image
// against a drive that a test's platform makes of a regular file.
#include "checks/ImageCheck.h"

#include <bzlib.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "checks/ImageStream.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"
#include "system/DriveReader.h"
#include "system/ReadRing.h"

namespace kelvara {
namespace {

using namespace test;

// Kept as a signed 64-bit value so it can meet offsets and lengths in std::min and in arithmetic
// without a cast at each use.
constexpr std::int64_t kPiece = static_cast<std::int64_t>(DriveReader::kPiece);

// Bytes that compress, but not to nothing: words from a small set, in a random order.
std::string SomeImage(std::size_t size, unsigned seed = 7) {
  // Seven words, which the `% 7` below must match; some of them are not text, so the image is not
  // plain prose.
  static const char* const kWords[] = {"boot ",        "sector ", "partition ", "\x00\x00\x00\x00",
                                       "\xff\x13\x37", "table ",  "kernel\n"};
  // A fixed seed makes the same bytes on every run, so a failure repeats; a different seed gives
  // different bytes of the same size.
  std::mt19937 random(seed);
  std::string image;
  while (image.size() < size) {
    // A word, then one random byte: the repeated words let the compressors shrink the data, and
    // the random bytes keep it from shrinking to almost nothing.
    image += kWords[random() % 7];
    image += static_cast<char>(random());
  }
  // The loop can overshoot by up to one word plus a byte, so the result is trimmed to exactly
  // `size`.
  image.resize(size);
  return image;
}

std::string Compress(Compression format, const std::string& data) {
  // Room for the input plus half again plus 64 KiB, so each format's output fits in one call even
  // if the data grows; the buffer is cut down to the real length at the end.
  std::string out(data.size() + data.size() / 2 + 65536, '\0');
  auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  auto* to = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t length = 0;
  switch (format) {
    case Compression::Xz:
      // Preset 1 with a CRC64 check; the encoder writes at most out.size() bytes and sets `length`
      // to the count it wrote.
      lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, in, data.size(), to, &length,
                              out.size());
      break;
    case Compression::Gzip: {
      z_stream stream{};
      // Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer rather than a zlib
      // one, so the output is a real gzip stream.
      deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      stream.next_in = const_cast<Bytef*>(in);
      stream.avail_in = static_cast<uInt>(data.size());
      stream.next_out = to;
      stream.avail_out = static_cast<uInt>(out.size());
      // One Z_FINISH call is enough here because all the input and an output buffer large enough
      // are handed over together.
      deflate(&stream, Z_FINISH);
      length = stream.total_out;
      deflateEnd(&stream);
      break;
    }
    case Compression::Zstd:
      // Level 3; the return value is the compressed size, which becomes the string's length.
      length = ZSTD_compress(to, out.size(), in, data.size(), 3);
      break;
    case Compression::Bzip2: {
      // `made` goes in as the buffer's capacity and comes back as the number of bytes written.
      unsigned int made = static_cast<unsigned int>(out.size());
      BZ2_bzBuffToBuffCompress(out.data(), &made, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 1, 0, 0);
      length = made;
      break;
    }
    case Compression::None:
      // An uncompressed image is returned unchanged.
      return data;
  }
  out.resize(length);
  return out;
}

// What an ImageStream gives of `file`, read in pieces of `piece` bytes, and how it ended.
struct Streamed {
  std::string bytes;
  // Stays None when the stream ended cleanly.
  ImageStream::Fault fault;
  // Bytes of the compressed file that the stream read, not the bytes it decoded.
  std::int64_t consumed;
};

Streamed StreamFile(Platform& platform, const std::string& file, Compression format,
                    std::size_t piece = 1 << 20) {
  PlatformFd fd(platform);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_EQ(platform.OpenFile(kCurrentFolder, file.c_str(), fd.Out()), 0);
  ImageStream stream(platform, fd.Get(), format);
  Streamed out;
  std::string buffer(piece, '\0');
  for (;;) {
    const long got = stream.Fill(buffer.data(), piece);
    // A negative return is a failure: nothing is appended, and the fault is read below.
    if (got < 0) break;
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
    // A piece shorter than asked for marks the end of the image, so there is no need to call Fill
    // again.
    if (got < static_cast<long>(piece)) break;
  }
  out.fault = stream.Failure();
  out.consumed = stream.Consumed();
  // A fault loses the piece in hand, which counts as decoded.
  if (out.fault == ImageStream::Fault::None) {
    EXPECT_EQ(stream.Produced(), static_cast<std::int64_t>(out.bytes.size()));
  }
  return out;
}

// The four compressed formats; None is checked on its own.
constexpr Compression kFormats[] = {Compression::Xz, Compression::Gzip, Compression::Zstd,
                                    Compression::Bzip2};

TEST(ImageStream, KnowsEachFormatByItsFirstBytesOnly) {
  TempDir temp;
  const std::string image = SomeImage(300000);
  // Raw image bytes are not taken for any format.
  EXPECT_EQ(CompressionOf(image.data(), image.size()), Compression::None);
  EXPECT_EQ(CompressionOf("BZh", 3), Compression::None);  // too short for its level
  // Four bytes, but the fourth is not a bzip2 level digit.
  EXPECT_EQ(CompressionOf("BZhx", 4), Compression::None);
  for (Compression format : kFormats) {
    SCOPED_TRACE(std::string(CompressionName(format)));
    const std::string packed = Compress(format, image);
    EXPECT_EQ(CompressionOf(packed.data(), packed.size()), format);
  }
}

TEST(ImageStream, GivesTheImageWholeInPiecesOfAnySize) {
  TempDir temp;
  Platform& platform = Platform::System();
  // 3 MiB + 17 bytes: in 4096-byte pieces that is 768 full pieces and then a 17-byte piece, so the
  // last piece is always short.
  const std::string image = SomeImage(3 * 1024 * 1024 + 17);
  for (Compression format : kFormats) {
    // Two streams one after the other, as parallel compressors write them, are one image.
    const std::string packed =
        Compress(format, image.substr(0, 1000000)) + Compress(format, image.substr(1000000));
    const std::string file = temp.WriteFile(std::string(CompressionName(format)), packed);
    // The 4 MiB piece is larger than the whole image, so the first Fill already returns a short
    // piece.
    for (std::size_t piece : {std::size_t{4096}, std::size_t{1} << 22}) {
      SCOPED_TRACE(std::string(CompressionName(format)) + " in pieces of " + std::to_string(piece));
      const Streamed out = StreamFile(platform, file, format, piece);
      EXPECT_EQ(out.fault, ImageStream::Fault::None);
      // Compared with == so that a failure prints only the size, not two multi-megabyte strings.
      EXPECT_TRUE(out.bytes == image) << out.bytes.size() << " bytes";
      // Consuming the whole file shows that both streams were read, not just the first.
      EXPECT_EQ(out.consumed, static_cast<std::int64_t>(packed.size()));
    }
  }
}

TEST(ImageStream, AnImageCutShortOrDamagedIsNeverWhole) {
  TempDir temp;
  Platform& platform = Platform::System();
  const std::string image = SomeImage(2 * 1024 * 1024);
  for (Compression format : kFormats) {
    const std::string packed = Compress(format, image);
    std::string damaged = packed;
    // Each of 64 bytes in the middle is XORed with 0x5a, so every one of them changes.
    for (std::size_t at = packed.size() / 2; at < packed.size() / 2 + 64; ++at)
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    const std::string name(CompressionName(format));
    {
      SCOPED_TRACE(name + " cut short");
      const Streamed out = StreamFile(
          platform, temp.WriteFile(name + ".cut", packed.substr(0, packed.size() / 2)), format);
      EXPECT_EQ(out.fault, ImageStream::Fault::CutShort);
      // The whole cut file is read before the missing end shows.
      EXPECT_EQ(out.consumed, static_cast<std::int64_t>(packed.size() / 2));
      EXPECT_LT(out.bytes.size(), image.size());
    }
    {
      SCOPED_TRACE(name + " damaged");
      const Streamed out = StreamFile(platform, temp.WriteFile(name + ".bad", damaged), format);
      EXPECT_EQ(out.fault, ImageStream::Fault::Damaged);
    }
    {
      SCOPED_TRACE(name + " with bytes after its stream");
      const Streamed out =
          StreamFile(platform, temp.WriteFile(name + ".tail", packed + "not a stream"), format);
      // Only some fault is required; which kind trailing bytes produce is left open.
      EXPECT_NE(out.fault, ImageStream::Fault::None);
    }
  }
}

TEST(ImageStream, AReadErrorOfTheFileIsItsOwnFault) {
  TempDir temp;
  HookPlatform platform;
  const std::string file =
      temp.WriteFile("image.gz", Compress(Compression::Gzip, SomeImage(1 << 20)));
  // Only reads are hooked, so the file still opens and the very first read fails.
  platform.read = [](int, void*, std::size_t) -> long {
    errno = EIO;
    return -1;
  };
  PlatformFd fd(platform);
  ASSERT_EQ(platform.OpenFile(kCurrentFolder, file.c_str(), fd.Out()), 0);
  ImageStream stream(platform, fd.Get(), Compression::Gzip);
  char buffer[4096];
  EXPECT_EQ(stream.Fill(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream.Failure(), ImageStream::Fault::ReadError);
  // The errno of the failed read is kept beside the fault.
  EXPECT_EQ(stream.Error(), EIO);
}

// A queue of reads that makes each read when it is reaped, in the order queued, through the
// platform's ReadAt, failing the one at `failAt` with EIO.
class StepRing final : public ReadRing {
 public:
  // `failAt` is the offset of the one read that fails; -1 matches no read.
  StepRing(Platform& platform, std::int64_t failAt) : platform_(platform), failAt_(failAt) {}
  int QueueRead(int fd, char* buffer, unsigned length, std::uint64_t tag) override {
    // A read without an offset is treated as a read at offset 0.
    return QueueReadAt(fd, buffer, length, 0, tag);
  }
  int QueueReadAt(int fd, char* buffer, unsigned length, std::int64_t offset,
                  std::uint64_t tag) override {
    // Queuing only records the read; it is carried out later in Reap, one at a time in the order
    // queued.
    queued_.push_back({fd, buffer, length, offset, tag});
    return 0;
  }
  int Submit() override { return 0; }
  // The timeout is ignored: the call returns 0 when nothing is queued, or 1 with a tag and a
  // result.
  int Reap(std::int64_t, std::uint64_t* tag, int* result) override {
    if (queued_.empty()) return 0;
    const Read read = queued_.front();
    queued_.pop_front();
    *tag = read.tag;
    *result =
        read.offset == failAt_
            ? -EIO
            : static_cast<int>(platform_.ReadAt(read.fd, read.buffer, read.length, read.offset));
    // The result follows the completion convention of a byte count or a negative errno, which is
    // why EIO is stored as -EIO.
    return 1;
  }

 private:
  struct Read {
    int fd;
    char* buffer;
    unsigned length;
    std::int64_t offset;
    std::uint64_t tag;
  };
  Platform& platform_;
  std::int64_t failAt_;
  std::deque<Read> queued_;
};

// The ways the drive's pieces may be read.
enum class Way { KernelQueue, StepQueue, Thread };

// KernelQueue uses the system ring and ignores `failAt`; StepQueue uses a StepRing that fails at
// `failAt`; Thread refuses a ring with ENOSYS, so the reader has no reads in flight. The lambda
// keeps a reference to `platform`, so the platform must outlive the reader.
void UseWay(HookPlatform& platform, Way way, std::int64_t failAt) {
  platform.openReadRing = [&platform, way, failAt](unsigned entries,
                                                   int* err) -> std::unique_ptr<ReadRing> {
    switch (way) {
      case Way::KernelQueue:
        return Platform::System().OpenReadRing(entries, err);
      case Way::StepQueue:
        return std::make_unique<StepRing>(platform, failAt);
      case Way::Thread:
        break;
    }
    *err = ENOSYS;
    return nullptr;
  };
  if (way == Way::Thread)
    platform.readAt = [failAt](int fd, void* buffer, std::size_t size, std::int64_t offset) {
      if (offset == failAt) {
        errno = EIO;
        // The return is written as a long so that both branches of the lambda return the same
        // type.
        return -1L;
      }
      return Platform::System().ReadAt(fd, buffer, size, offset);
    };
}

TEST(DriveReader, HandsOutTheDriveInOrderWhicheverWayItIsRead) {
  TempDir temp;
  // The file is one full piece plus 8192 bytes longer than most of the lengths read from it, so
  // reads must stop at `length`.
  const std::string drive = SomeImage(3 * kPiece + 8192);
  const std::string path = temp.WriteFile("drive", drive);
  for (Way way : {Way::KernelQueue, Way::StepQueue, Way::Thread}) {
    for (std::int64_t length :
         {std::int64_t{0}, std::int64_t{4608}, kPiece, kPiece + 4608, 3 * kPiece + 8192}) {
      for (unsigned depth : {2u, 8u}) {
        SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)) + ", length " +
                     std::to_string(length) + ", depth " + std::to_string(depth));
        HookPlatform platform;
        UseWay(platform, way, -1);
        PlatformFd fd(platform);
        ASSERT_EQ(platform.OpenFile(kCurrentFolder, path.c_str(), fd.Out()), 0);
        ASSERT_EQ(platform.SetDirectReads(fd.Get(), true), 0);
        DriveReader reader(platform, fd.Get(), length, depth);
        // Only the ring ways have reads in flight.
        EXPECT_EQ(reader.InFlight(), way != Way::Thread);
        std::string read;
        for (;;) {
          const char* data = nullptr;
          const long got = reader.Next(&data);
          ASSERT_GE(got, 0) << "error " << reader.Error() << " at " << reader.ErrorOffset();
          if (got == 0) break;
          const std::int64_t left = length - static_cast<std::int64_t>(read.size());
          // Each piece is the smaller of what is left and kPiece.
          EXPECT_EQ(got, std::min(left, kPiece));
          read.append(data, static_cast<std::size_t>(got));
        }
        EXPECT_TRUE(read == drive.substr(0, static_cast<std::size_t>(length)));
      }
    }
  }
}

TEST(DriveReader, AReadErrorIsToldWithTheOffsetOfItsRead) {
  TempDir temp;
  const std::string path = temp.WriteFile("drive", SomeImage(4 * kPiece));
  // KernelQueue is left out because its reads cannot be made to fail here.
  for (Way way : {Way::StepQueue, Way::Thread}) {
    SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)));
    HookPlatform platform;
    UseWay(platform, way, 2 * kPiece);
    PlatformFd fd(platform);
    ASSERT_EQ(platform.OpenFile(kCurrentFolder, path.c_str(), fd.Out()), 0);
    // Depth 3 means the failing third read is already queued while the first two pieces are handed
    // out.
    DriveReader reader(platform, fd.Get(), 4 * kPiece, 3);
    const char* data = nullptr;
    EXPECT_EQ(reader.Next(&data), kPiece);
    EXPECT_EQ(reader.Next(&data), kPiece);
    // The first two pieces arrive whole; the third read fails, and Next returns -1.
    EXPECT_EQ(reader.Next(&data), -1);
    EXPECT_EQ(reader.ErrorOffset(), 2 * kPiece);
    EXPECT_EQ(reader.Error(), EIO);
  }
}

// A single-file run of an image against a "drive": a regular file that the platform calls a
// block device of its size.
struct DriveRun {
  TempDir temp;
  HookPlatform platform;
  VerifyState state;
  RecordingPort port{state};
  std::string image, drive;

  DriveRun(const std::string& imageBytes, const std::string& driveBytes) {
    image = temp.WriteFile("image", imageBytes);
    drive = temp.WriteFile("drive", driveBytes);
    platform.stat = [this](int folderFd, const char* name, bool follow, FileStatus* out) {
      const int err = Platform::System().Stat(folderFd, name, follow, out);
      // Only the drive's own path is reported as a block device; the std::string comparison
      // matches the exact name passed in.
      if (err == 0 && name == drive) out->mode = (out->mode & ~S_IFMT) | S_IFBLK;
      return err;
    };
    // The size of the "device" is the size of the open file, taken from fstat.
    platform.blockDeviceSize = [](int fd, std::int64_t* size) {
      FileStatus status;
      const int err = Platform::System().StatOpen(fd, &status);
      *size = status.size;
      return err;
    };
    state.platform = &platform;
    state.mode = Mode::SingleFile;
    state.checkData = true;
    state.file1 = image;
    state.file2 = drive;
  }
  // The log of the run, from the line after its start to the verdict.
  std::string Run() {
    StartVerify(state, port);
    EXPECT_TRUE(WaitForRun(state));
    const std::string log = state.log.Text();
    // Drops the start line, up to and including its first CRLF.
    return log.substr(log.find("\r\n") + 2);
  }
};

// The completion line, stamped with the fixed clock's time.
const std::string kCompleted = std::string(kTime) + "  Verify completed!\r\n";

TEST(ImageRun, ReportsWhatTheDriveHoldsAgainstTheImage) {
  // One piece plus 4608 bytes, so the data is spread over two pieces.
  const std::string image = SomeImage(kPiece + 4608);
  std::string changed = image + std::string(8192, 'x');
  // Flips one bit 100 bytes into the second piece, which is the offset the report must give.
  changed[kPiece + 100] = static_cast<char>(changed[kPiece + 100] ^ 1);
  const std::string gz = Compress(Compression::Gzip, image);
  struct Case {
    const char* name;
    std::string image, drive;
    std::string log;
  } cases[] = {
      {"a larger drive", image, image + std::string(8192, 'x'),
       "Checking file data...\r\nThe drive holds 8192 bytes past the image; they were not "
       "compared.\r\nThe files HAVE the same SIZE and DATA!\r\n" +
           kCompleted},
      {"a drive that differs in the second piece", image, changed,
       "Checking file data...\r\nThe data first differ at offset " + std::to_string(kPiece + 100) +
           ".\r\nThe files DO NOT have the same DATA!\r\n" + kCompleted},
      {"a drive too small", image, image.substr(0, 4096),
       "The image does not fit on the drive: it holds " + std::to_string(image.size()) +
           " bytes, the drive 4096!\r\n" + kCompleted},
      {"a gzip image", gz, image,
       "Checking file data...\r\nThe image was decompressed from gzip: it holds " +
           std::to_string(image.size()) + " bytes.\r\nThe files HAVE the same SIZE and DATA!\r\n" +
           kCompleted},
      {"a gzip image longer than the drive", gz, image.substr(0, 8192),
       "Checking file data...\r\nThe image does not fit on the drive: it holds more than the "
       "drive's 8192 bytes!\r\n" +
           kCompleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveRun run(c.image, c.drive);
    EXPECT_EQ(run.Run(), c.log);
  }
}

TEST(ImageRun, AReadErrorOfTheDriveIsReportedWithItsOffset) {
  for (Way way : {Way::StepQueue, Way::Thread}) {
    SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)));
    const std::string image = SomeImage(3 * kPiece);
    // Three pieces of the same bytes; the third piece's read fails at offset 2 * kPiece.
    DriveRun run(image, image);
    UseWay(run.platform, way, 2 * kPiece);
    EXPECT_EQ(run.Run(), "Checking file data...\r\nThe drive cannot be read at offset " +
                             std::to_string(2 * kPiece) +
                             ": Input/output error!\r\nCannot read second file!\r\n" + kCompleted);
  }
}

TEST(ImageRun, ADriveThatCannotBeOpenedSaysWhy) {
  const std::string image = SomeImage(8192);
  DriveRun run(image, image);
  run.platform.openFile = [&run](int folderFd, const char* name, int* fd) {
    // Only opening the drive fails; the image still opens through the system platform.
    if (name == run.drive) return EBUSY;
    return Platform::System().OpenFile(folderFd, name, fd);
  };
  EXPECT_EQ(run.Run(),
            "The drive cannot be opened: Device or resource busy!\r\nCannot read second "
            "file!\r\n" +
                kCompleted);
}

}  // namespace
}  // namespace kelvara
