// The built-in help document and the stream that hands it, piece by piece, to the reader
// of the Help window.
#pragma once

#include <cstdint>

namespace kelvara::ui {

class RtfReader;

// The help document (res/help.rtf, compiled in) followed by its terminating zero byte.
extern const char HelpDocument[];
// The document's stored length, without the terminating zero byte.
extern const long HelpDocumentLength;

// One transfer of HelpDocument: the read position and the number of bytes to deliver. The
// Help window owns one and sets both before every transfer (window thread).
struct HelpStream {
  long pos = 0;
  long total = 0;
};

// The reading side of a transfer; `cookie` is the address of its HelpStream. Fills
// `buffer` with up to `wanted` bytes of HelpDocument from the stream's position on,
// advancing it, stores the number of bytes copied in `*delivered` and returns 0. Once the
// position has reached the total it returns 1, which ends the transfer, and leaves
// `*delivered` alone.
unsigned long HelpStreamCallback(std::uintptr_t cookie, unsigned char* buffer, long wanted,
                                 long* delivered);

using StreamCallback = unsigned long (*)(std::uintptr_t cookie, unsigned char* buffer, long wanted,
                                         long* delivered);

// The cookie that hands `stream` to HelpStreamCallback.
inline std::uintptr_t CookieOf(HelpStream& stream) {
  return reinterpret_cast<std::uintptr_t>(&stream);
}

// Streams a document into `reader`: asks `callback` for pieces of up to `pieceSize` bytes
// and feeds each to the reader until the callback returns non-zero or delivers nothing,
// then finishes the reader.
void StreamIn(RtfReader& reader, StreamCallback callback, std::uintptr_t cookie,
              long pieceSize = 4096);

}  // namespace kelvara::ui
