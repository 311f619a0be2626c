// The bytes of a disk image, read from its open file in order and decompressed as they are
// read where the file is compressed (xz, gzip, zstd, bzip2: known by its first bytes,
// never by its name), so that an image as a distribution ships it is compared with the
// drive it was written to without being unpacked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "system/Platform.h"

namespace kelvara {

enum class Compression { None, Xz, Gzip, Zstd, Bzip2 };

// The compression that a file starting with the `size` bytes at `head` is in: its format's
// magic number, else None. Any thread.
Compression CompressionOf(const char* head, std::size_t size);
// How reports name it: "xz", "gzip", "zstd", "bzip2" ("" for None).
std::string_view CompressionName(Compression compression);

class ImageStream {
 public:
  // Why an image could not be read to its end.
  enum class Fault {
    None,
    ReadError,  // the file could not be read: Error() says why
    CutShort,   // the compressed data ended before their stream did
    Damaged,    // the compressed data are not what their format allows
  };

  // The image in the open file `fd`, read from its current position, decompressed as
  // `compression` says. Worker thread.
  ImageStream(Platform& platform, int fd, Compression compression);
  ~ImageStream();
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;

  // Fills `buffer` with the next `count` bytes of the image, fewer only at its end: the
  // count, or -1 on a fault (Failure). Worker thread.
  long Fill(char* buffer, std::size_t count);

  Fault Failure() const { return fault_; }
  int Error() const { return error_; }
  // Bytes of the file taken in so far, and bytes of the image given out.
  std::int64_t Consumed() const { return consumed_; }
  std::int64_t Produced() const { return produced_; }

  // One format's decoder; what it is made of is its own file's business.
  class Decoder;

 private:
  long Fail(Fault fault, int error = 0);

  Platform& platform_;
  const int fd_;
  std::unique_ptr<Decoder> decoder_;  // none for an image kept as it is
  std::unique_ptr<char[]> input_;
  std::size_t inputAt_ = 0;   // where the bytes not yet decoded start in input_
  std::size_t inputEnd_ = 0;  // where they end
  bool inputEnded_ = false;   // the file's end was read
  bool streamEnded_ = false;  // the decoder ended a stream: another may follow
  bool ended_ = false;        // the image's end was reached
  Fault fault_ = Fault::None;
  int error_ = 0;
  std::int64_t consumed_ = 0;
  std::int64_t produced_ = 0;
};

}  // namespace kelvara
