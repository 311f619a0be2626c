// A disk image read in order, decompressed as read.
#include "checks/ImageStream.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_WINDOWLOG_MAX
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kelvara {

// One step of a decoder: from the input at `in` (`inLeft` bytes, the file's last when
// `last`) into the output at `out` (`outLeft` bytes), moving both on.
class ImageStream::Decoder {
 public:
  enum class Step { Going, StreamEnd, Damaged };
  virtual ~Decoder() = default;
  virtual Step Decode(const std::uint8_t*& in, std::size_t& inLeft, std::uint8_t*& out,
                      std::size_t& outLeft, bool last) = 0;
  // Readies the decoder for another stream after the one that ended (a file of several
  // gzip members, zstd frames or bzip2 streams, as parallel compressors write).
  virtual bool Restart() = 0;
};

namespace {

constexpr std::size_t kInput = 1024 * 1024;

class XzDecoder final : public ImageStream::Decoder {
 public:
  XzDecoder() {
    // Concatenated streams and padding are one image, as xz -d takes them. The threaded
    // decoder decodes the blocks of a stream that xz -T wrote on every core; it decodes
    // any other stream on one.
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = std::max(1u, std::thread::hardware_concurrency());
    mt.memlimit_threading = std::max<std::uint64_t>(lzma_physmem() / 4, 64u << 20);
    mt.memlimit_stop = UINT64_MAX;
    ready_ = lzma_stream_decoder_mt(&stream_, &mt) == LZMA_OK ||
             lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
  }
  ~XzDecoder() override { lzma_end(&stream_); }

  Step Decode(const std::uint8_t*& in, std::size_t& inLeft, std::uint8_t*& out,
              std::size_t& outLeft, bool last) override {
    if (!ready_) return Step::Damaged;
    stream_.next_in = in;
    stream_.avail_in = inLeft;
    stream_.next_out = out;
    stream_.avail_out = outLeft;
    const lzma_ret ret = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
    in = stream_.next_in;
    inLeft = stream_.avail_in;
    out = stream_.next_out;
    outLeft = stream_.avail_out;
    if (ret == LZMA_OK || ret == LZMA_BUF_ERROR) return Step::Going;
    return ret == LZMA_STREAM_END ? Step::StreamEnd : Step::Damaged;
  }
  // The concatenated streams end once, at the file's end.
  bool Restart() override { return false; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
};

class GzipDecoder final : public ImageStream::Decoder {
 public:
  GzipDecoder() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipDecoder() override {
    if (ready_) inflateEnd(&stream_);
  }

  Step Decode(const std::uint8_t*& in, std::size_t& inLeft, std::uint8_t*& out,
              std::size_t& outLeft, bool) override {
    if (!ready_) return Step::Damaged;
    // zlib counts in 32 bits: the pieces given here are far smaller.
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(inLeft);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(outLeft);
    const int ret = inflate(&stream_, Z_NO_FLUSH);
    in = stream_.next_in;
    inLeft = stream_.avail_in;
    out = stream_.next_out;
    outLeft = stream_.avail_out;
    if (ret == Z_OK || ret == Z_BUF_ERROR) return Step::Going;
    return ret == Z_STREAM_END ? Step::StreamEnd : Step::Damaged;
  }
  bool Restart() override { return ready_ && inflateReset(&stream_) == Z_OK; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class ZstdDecoder final : public ImageStream::Decoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {
    // Images are large: a window as large as the format allows is no damage.
    if (context_) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

  Step Decode(const std::uint8_t*& in, std::size_t& inLeft, std::uint8_t*& out,
              std::size_t& outLeft, bool) override {
    if (!context_) return Step::Damaged;
    ZSTD_inBuffer input{in, inLeft, 0};
    ZSTD_outBuffer output{out, outLeft, 0};
    const std::size_t ret = ZSTD_decompressStream(context_, &output, &input);
    in += input.pos;
    inLeft -= input.pos;
    out += output.pos;
    outLeft -= output.pos;
    if (ZSTD_isError(ret)) return Step::Damaged;
    // 0: a frame ended and all of it was given out.
    return ret == 0 ? Step::StreamEnd : Step::Going;
  }
  // Frames follow one another on the same context.
  bool Restart() override { return context_ != nullptr; }

 private:
  ZSTD_DCtx* context_;
};

class Bzip2Decoder final : public ImageStream::Decoder {
 public:
  Bzip2Decoder() { ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }

  Step Decode(const std::uint8_t*& in, std::size_t& inLeft, std::uint8_t*& out,
              std::size_t& outLeft, bool) override {
    if (!ready_) return Step::Damaged;
    stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
    stream_.avail_in = static_cast<unsigned>(inLeft);
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(outLeft);
    const int ret = BZ2_bzDecompress(&stream_);
    in = reinterpret_cast<const std::uint8_t*>(stream_.next_in);
    inLeft = stream_.avail_in;
    out = reinterpret_cast<std::uint8_t*>(stream_.next_out);
    outLeft = stream_.avail_out;
    if (ret == BZ_OK) return Step::Going;
    return ret == BZ_STREAM_END ? Step::StreamEnd : Step::Damaged;
  }
  bool Restart() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
    stream_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return ready_;
  }

 private:
  bz_stream stream_{};
  bool ready_ = false;
};

std::unique_ptr<ImageStream::Decoder> DecoderFor(Compression compression) {
  switch (compression) {
    case Compression::Xz:
      return std::make_unique<XzDecoder>();
    case Compression::Gzip:
      return std::make_unique<GzipDecoder>();
    case Compression::Zstd:
      return std::make_unique<ZstdDecoder>();
    case Compression::Bzip2:
      return std::make_unique<Bzip2Decoder>();
    case Compression::None:
      break;
  }
  return nullptr;
}

}  // namespace

Compression CompressionOf(const char* head, std::size_t size) {
  const auto starts = [&](std::string_view magic) {
    return size >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
  };
  if (starts(std::string_view("\xFD"
                              "7zXZ\0",
                              6)))
    return Compression::Xz;
  if (starts("\x1F\x8B")) return Compression::Gzip;
  if (starts("\x28\xB5\x2F\xFD")) return Compression::Zstd;
  if (starts("BZh") && size >= 4 && head[3] >= '1' && head[3] <= '9') return Compression::Bzip2;
  return Compression::None;
}

std::string_view CompressionName(Compression compression) {
  switch (compression) {
    case Compression::Xz:
      return "xz";
    case Compression::Gzip:
      return "gzip";
    case Compression::Zstd:
      return "zstd";
    case Compression::Bzip2:
      return "bzip2";
    case Compression::None:
      break;
  }
  return "";
}

ImageStream::ImageStream(Platform& platform, int fd, Compression compression)
    : platform_(platform), fd_(fd), decoder_(DecoderFor(compression)) {
  if (decoder_) input_ = std::make_unique<char[]>(kInput);
}

ImageStream::~ImageStream() = default;

long ImageStream::Fail(Fault fault, int error) {
  fault_ = fault;
  error_ = error;
  return -1;
}

long ImageStream::Fill(char* buffer, std::size_t count) {
  if (fault_ != Fault::None) return -1;
  std::size_t filled = 0;
  if (!decoder_) {
    while (filled < count) {
      const long n = platform_.Read(fd_, buffer + filled, count - filled);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(Fault::ReadError, errno);
      }
      filled += static_cast<std::size_t>(n);
      consumed_ += n;
    }
    produced_ += static_cast<std::int64_t>(filled);
    return static_cast<long>(filled);
  }
  auto* out = reinterpret_cast<std::uint8_t*>(buffer);
  std::size_t outLeft = count;
  const auto fail = [&](Fault fault, int error = 0) {
    produced_ += static_cast<std::int64_t>(count - outLeft);
    return Fail(fault, error);
  };
  while (outLeft > 0 && !ended_) {
    if (inputAt_ == inputEnd_ && !inputEnded_) {
      const long n = platform_.Read(fd_, input_.get(), kInput);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Fault::ReadError, errno);
      }
      inputAt_ = 0;
      inputEnd_ = static_cast<std::size_t>(n);
      inputEnded_ = n == 0;
      continue;
    }
    if (streamEnded_) {
      // The file's end after a stream is the image's; more bytes are another stream.
      if (inputAt_ == inputEnd_) {
        ended_ = true;
        break;
      }
      if (!decoder_->Restart()) return fail(Fault::Damaged);
      streamEnded_ = false;
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(input_.get() + inputAt_);
    std::size_t inLeft = inputEnd_ - inputAt_;
    const std::size_t outBefore = outLeft;
    const Decoder::Step step = decoder_->Decode(in, inLeft, out, outLeft, inputEnded_);
    consumed_ += static_cast<std::int64_t>(inputEnd_ - inputAt_ - inLeft);
    inputAt_ = inputEnd_ - inLeft;
    if (step == Decoder::Step::Damaged) return fail(Fault::Damaged);
    if (step == Decoder::Step::StreamEnd) {
      streamEnded_ = true;
      continue;
    }
    // At the file's end, a step that gives nothing out leaves the stream unfinished.
    if (inputEnded_ && inputAt_ == inputEnd_ && outLeft == outBefore) return fail(Fault::CutShort);
  }
  filled = count - outLeft;
  produced_ += static_cast<std::int64_t>(filled);
  return static_cast<long>(filled);
}

}  // namespace kelvara
