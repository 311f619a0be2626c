// Fuzz target for the RTF reader: any bytes must read without a fault or a hang, read in
// pieces they must give the same text as read whole, and the document must lay out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>

#include "RtfReader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Laying the document out needs fonts, and fonts need an application.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  // The last byte chooses the size of the pieces, so that seeds are plain RTF files.
  const std::size_t piece = data[size - 1] % 16 + 1;

  QTextDocument whole;
  kelvara::ui::RtfReader wholeReader(whole);
  wholeReader.Feed(bytes, size);
  wholeReader.Finish();

  QTextDocument split;
  kelvara::ui::RtfReader splitReader(split);
  for (std::size_t at = 0; at < size; at += piece)
    splitReader.Feed(bytes + at, size - at < piece ? size - at : piece);
  splitReader.Finish();

  if (whole.toRawText() != split.toRawText()) std::abort();
  whole.documentLayout()->documentSize();
  return 0;
}
