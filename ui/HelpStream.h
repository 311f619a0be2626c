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

// The read position in HelpDocument and the number of bytes to deliver. The Help window
// sets both before every transfer (window thread).
extern long HelpStreamPos;
extern long HelpStreamTotal;

// The reading side of a transfer: fills `buffer` with up to `wanted` bytes of HelpDocument
// from HelpStreamPos on, advancing it, stores the number of bytes copied in `*delivered`
// and returns 0. Once HelpStreamPos has reached HelpStreamTotal it returns 1, which ends
// the transfer, and leaves `*delivered` alone. `cookie` is not read.
unsigned long HelpStreamCallback(std::uintptr_t cookie, unsigned char* buffer, long wanted,
                                 long* delivered);

using StreamCallback = unsigned long (*)(std::uintptr_t cookie, unsigned char* buffer, long wanted,
                                         long* delivered);

// Streams a document into `reader`: asks `callback` for pieces of up to `pieceSize` bytes
// and feeds each to the reader until the callback returns non-zero or delivers nothing,
// then finishes the reader.
void StreamIn(RtfReader& reader, StreamCallback callback, std::uintptr_t cookie,
              long pieceSize = 4096);

}  // namespace kelvara::ui
