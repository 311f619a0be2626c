// The data check of a disk image against its drive.
#include "checks/ImageCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "checks/ChunkChecks.h"
#include "report/VerifyState.h"
#include "system/CopyProof.h"
#include "system/DriveReader.h"

namespace kelvara {
namespace {

bool IsBlockDevice(const FileStatus& status) {
  return (status.mode & S_IFMT) == S_IFBLK;
}

// The length of the block device `path`, opened for the asking. Returns 0 or an errno value.
int DriveLength(Platform& platform, const std::string& path, std::int64_t* length) {
  PlatformFd fd(platform);
  if (const int err = platform.OpenFile(kCurrentFolder, path.c_str(), fd.Out()); err != 0)
    return err;
  return platform.BlockDeviceSize(fd.Get(), length);
}

// Readies the drive's descriptor for its read and counts whether that read is proven to come
// from the drive, as ReadyCopy does for a copy's file: read past the cache unless the run
// asks otherwise, and proven only once nothing of the drive's `length` bytes, nor of what
// lies below it (a loop device's image), is in memory.
void ReadyDrive(VerifyState& state, int fd, const FileStatus& status, std::int64_t length) {
  Platform& platform = *state.platform;
  CopyCount count{CopyCount::Kind::Unproven, Unproven::CachedOnRequest};
  if (state.copyFromDevice) {
    if (platform.SetDirectReads(fd, true) != 0) {
      platform.WriteBack(fd);
      platform.DropCached(fd);
    }
    const CopyDevice device = state.fileSystems.DriveOf(platform, status.specialDevice);
    FileStatus compared = status;
    compared.size = length;
    count = ProveReadFromDrive(platform, state.fileSystems, fd, compared, device);
  }
  state.deviceReads.Add(count);
  if (count.kind == CopyCount::Kind::Unproven)
    state.fileSystems.NoteUnproven(platform, fd, status.device, count.reason);
}

}  // namespace

bool IsImagePair(const FileStatus& status1, const FileStatus& status2) {
  const bool block1 = IsBlockDevice(status1), block2 = IsBlockDevice(status2);
  return (block1 && (block2 || status2.IsRegular())) || (block2 && status1.IsRegular());
}

ImagePair LookAtImagePair(Platform& platform, const std::string& path1, const FileStatus& status1,
                          const std::string& path2, const FileStatus& status2) {
  ImagePair pair;
  pair.bothDrives = IsBlockDevice(status1) && IsBlockDevice(status2);
  pair.drive = IsBlockDevice(status2) ? 2 : 1;
  const bool imageFirst = pair.drive == 2;
  const std::string& image = imageFirst ? path1 : path2;
  const FileStatus& imageStatus = imageFirst ? status1 : status2;
  const auto failed = [&pair](int side, int err) {
    pair.failedSide = side;
    pair.error = err;
    return pair;
  };
  if (pair.bothDrives) {
    if (const int err = DriveLength(platform, image, &pair.imageSize); err != 0)
      return failed(1, err);
  } else {
    pair.imageSize = imageStatus.size;
    PlatformFd fd(platform);
    if (const int err = platform.OpenFile(kCurrentFolder, image.c_str(), fd.Out()); err != 0)
      return failed(imageFirst ? 1 : 2, err);
    char head[6];
    long got = 0;
    do got = platform.Read(fd.Get(), head, sizeof head);
    while (got < 0 && errno == EINTR);
    if (got < 0) return failed(imageFirst ? 1 : 2, errno);
    pair.compression = CompressionOf(head, static_cast<std::size_t>(got));
  }
  if (const int err = DriveLength(platform, imageFirst ? path2 : path1, &pair.driveSize); err != 0)
    return failed(pair.drive, err);
  return pair;
}

ImageAnswer CompareImageWithDrive(VerifyState& state, const std::string& path1,
                                  const std::string& path2, const ImagePair& pair) {
  Platform& platform = *state.platform;
  const int imageSide = pair.drive == 1 ? 2 : 1;
  ImageAnswer answer;
  const auto unreadable = [&answer](int side, std::int64_t at, int error) {
    answer.kind = ImageAnswer::Kind::Unreadable;
    answer.side = side;
    answer.at = at;
    answer.error = error;
    return answer;
  };
  PlatformFd image(platform), drive(platform);
  if (const int err =
          platform.OpenFile(kCurrentFolder, (imageSide == 1 ? path1 : path2).c_str(), image.Out());
      err != 0)
    return unreadable(imageSide, -1, err);
  FileStatus driveStatus;
  std::int64_t driveSize = 0;
  int err =
      platform.OpenFile(kCurrentFolder, (pair.drive == 1 ? path1 : path2).c_str(), drive.Out());
  if (err == 0) err = platform.StatOpen(drive.Get(), &driveStatus);
  if (err == 0) err = platform.BlockDeviceSize(drive.Get(), &driveSize);
  if (err != 0) return unreadable(pair.drive, -1, err);

  ImagePair now = pair;
  now.driveSize = driveSize;  // as the drive is now
  const std::optional<std::int64_t> known = now.ComparedLength();
  if (now.KnownNotToFit()) {
    answer.kind = ImageAnswer::Kind::DoesNotFit;
    answer.imageLength = *known;
    return answer;
  }
  // An image whose length is known only once it is decompressed may take all of the drive.
  const std::int64_t length = known ? *known : driveSize;
  ReadyDrive(state, drive.Get(), driveStatus, length);
  DriveReader reader(platform, drive.Get(), length,
                     DriveReader::DepthFor(platform, driveStatus.specialDevice));
  ImageStream stream(platform, image.Get(), pair.compression);
  platform.AdviseSequential(image.Get());
  auto buffer = std::make_unique<char[]>(DriveReader::kPiece);
  std::int64_t offset = 0;   // of the drive piece in hand
  std::int64_t counted = 0;  // of the image file, added to bytesCompared
  const auto faulted = [&]() {
    answer.imageLength = stream.Produced();
    if (stream.Failure() == ImageStream::Fault::ReadError)
      return unreadable(imageSide, stream.Consumed(), stream.Error());
    answer.kind = ImageAnswer::Kind::Damaged;
    answer.fault = stream.Failure();
    answer.at = stream.Consumed();
    return answer;
  };
  for (;;) {
    const char* data = nullptr;
    const long got = reader.Next(&data);
    if (got < 0) {
      answer.imageLength = stream.Produced();
      return unreadable(pair.drive, reader.ErrorOffset(), reader.Error());
    }
    // Where the drive has been read to `length`, one more byte of the image tells whether
    // it goes on past the drive.
    const std::size_t want = got > 0 ? static_cast<std::size_t>(got) : (known ? 0 : 1);
    const long have = want > 0 ? stream.Fill(buffer.get(), want) : 0;
    AddTo(state.bytesCompared, static_cast<double>(stream.Consumed() - counted));
    counted = stream.Consumed();
    if (have < 0) return faulted();
    answer.imageLength = stream.Produced();
    if (got == 0) {
      answer.kind = have > 0 ? ImageAnswer::Kind::DoesNotFit : ImageAnswer::Kind::Same;
      return answer;
    }
    const std::size_t common = std::min(static_cast<std::size_t>(have), want);
    if (std::memcmp(buffer.get(), data, common) != 0) {
      answer.kind = ImageAnswer::Kind::Differ;
      answer.at = offset + FirstDifference(buffer.get(), data, common);
      // A compressed image's damage shows only at the end of the block that holds it, after
      // its bytes were given out: the rest is decompressed to tell a damaged image from a
      // drive that differs.
      if (pair.compression == Compression::None) return answer;
      long more;
      do {
        more = stream.Fill(buffer.get(), DriveReader::kPiece);
        AddTo(state.bytesCompared, static_cast<double>(stream.Consumed() - counted));
        counted = stream.Consumed();
      } while (more == static_cast<long>(DriveReader::kPiece) &&
               !state.abortRequested.load(std::memory_order_relaxed));
      return more < 0 ? faulted() : answer;
    }
    if (have < got) {
      // An image of known length that ended before it is one that was cut short since.
      answer.kind = known ? ImageAnswer::Kind::Differ : ImageAnswer::Kind::Same;
      if (known) answer.at = offset + have;
      return answer;
    }
    offset += got;
    if (state.abortRequested.load(std::memory_order_relaxed)) {
      answer.kind = ImageAnswer::Kind::Stopped;
      return answer;
    }
  }
}

}  // namespace kelvara
