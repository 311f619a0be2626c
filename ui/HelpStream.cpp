// The help stream: the read callback over the compiled-in document, and the loop that
// drives a callback into the RTF reader.
#include "HelpStream.h"

#include <algorithm>
#include <vector>

#include "RtfReader.h"

namespace kelvara::ui {

unsigned long HelpStreamCallback(std::uintptr_t cookie, unsigned char* buffer, long wanted,
                                 long* delivered) {
  HelpStream& stream = *reinterpret_cast<HelpStream*>(cookie);
  if (stream.pos == stream.total) return 1;
  long copied = 0;
  while (copied < wanted && stream.pos < stream.total)
    buffer[copied++] = static_cast<unsigned char>(HelpDocument[stream.pos++]);
  *delivered = copied;
  return 0;
}

void StreamIn(RtfReader& reader, StreamCallback callback, std::uintptr_t cookie, long pieceSize) {
  pieceSize = std::max(pieceSize, 1L);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(pieceSize));
  for (;;) {
    long delivered = 0;
    if (callback(cookie, buffer.data(), pieceSize, &delivered) != 0) break;
    if (delivered <= 0) break;
    reader.Feed(reinterpret_cast<const char*>(buffer.data()),
                static_cast<std::size_t>(std::min(delivered, pieceSize)));
  }
  reader.Finish();
}

}  // namespace kelvara::ui
