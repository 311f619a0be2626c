// The data check of a disk image against the drive it was written to: a single-file run
// whose paths are a regular file and a block device (a disk or a partition), or two block
// devices. A drive is larger than the image written to it, so the image's length of the
// drive is compared, read from the drive itself past the page cache (DriveReader.h), and
// a compressed image is decompressed as it is read (ImageStream.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "checks/ImageStream.h"
#include "system/Platform.h"

namespace kelvara {

struct VerifyState;

// What a look at the two paths of a single-file run tells of them as an image and a drive.
struct ImagePair {
  // 1 or 2: the path that is the drive, read past the cache and proven; the other is the
  // image. Two drives: the second is the drive, the first is read as an image is.
  int drive = 2;
  bool bothDrives = false;
  Compression compression = Compression::None;  // of a regular file's image only
  // The image file's size (compressed, where it is) or the first drive's length, and the
  // drive's length.
  std::int64_t imageSize = 0;
  std::int64_t driveSize = 0;
  // Why a side could not be opened or measured (0: it could): that side's path, 1 or 2.
  int failedSide = 0;
  int error = 0;
  // The length compared when it is known before reading: an uncompressed image's, the
  // shorter drive's of two.
  std::optional<std::int64_t> ComparedLength() const {
    if (compression != Compression::None) return std::nullopt;
    return bothDrives ? std::min(imageSize, driveSize) : imageSize;
  }
  // Whether the image is known to be longer than the drive before reading it.
  bool KnownNotToFit() const {
    const std::optional<std::int64_t> length = ComparedLength();
    return !bothDrives && length && *length > driveSize;
  }
};

// Whether two statuses, through links, are an image and a drive: a regular file and a
// block device either way round, or two block devices. Any thread.
bool IsImagePair(const FileStatus& status1, const FileStatus& status2);

// Opens the two paths of an image pair (IsImagePair) to learn their lengths and the
// image's compression; nothing is kept open. Either thread.
ImagePair LookAtImagePair(Platform& platform, const std::string& path1, const FileStatus& status1,
                          const std::string& path2, const FileStatus& status2);

// How the comparison of an image with its drive ended.
struct ImageAnswer {
  enum class Kind {
    Same,        // the image's length of the drive holds the image
    Differ,      // at `at`
    DoesNotFit,  // the drive ended before the image, after `driveSize` bytes
    Unreadable,  // `side` could not be opened or read: at `at` (-1: opening), for `error`
    Damaged,     // the compressed image is damaged: `fault`, after `at` compressed bytes
    Stopped,
  };
  Kind kind = Kind::Same;
  std::int64_t at = -1;
  int side = 0;
  int error = 0;
  ImageStream::Fault fault = ImageStream::Fault::None;
  // The image's length, decompressed: as far as it was read where it was not read to its
  // end.
  std::int64_t imageLength = 0;
};

// Compares the image with the drive as `pair` describes them, read afresh. Adds to
// bytesCompared the image file's bytes as they are read (compressed, where it is); counts
// the drive's read in state.deviceReads, as a copy's file is counted. Worker thread.
ImageAnswer CompareImageWithDrive(VerifyState& state, const std::string& path1,
                                  const std::string& path2, const ImagePair& pair);

}  // namespace kelvara
