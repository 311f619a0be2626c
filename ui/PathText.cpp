// Paths between bytes and the widgets' text.
#include "PathText.h"

namespace kelvara::ui {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + the byte, for bytes 0x80 to 0xFF

bool IsEscape(char16_t unit) {
  return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at the start of `bytes`, 0 when there is none.
int ValidSequence(const unsigned char* bytes, qsizetype left) {
  const unsigned char first = bytes[0];
  if (first < 0x80) return 1;
  int length = 0;
  char32_t code = 0, least = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, code = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, code = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, code = first & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (bytes[i] & 0x3F);
  }
  // Overlong forms, surrogates and code points past Unicode's end are not UTF-8.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

QString PathText(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  qsizetype at = 0;
  while (at < bytes.size()) {
    const int length = ValidSequence(data + at, bytes.size() - at);
    if (length == 0) {
      text.append(QChar(char16_t(kEscapeBase + data[at])));
      ++at;
    } else {
      text.append(QString::fromUtf8(bytes.constData() + at, length));
      at += length;
    }
  }
  return text;
}

QByteArray PathBytes(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype from = 0;
  for (qsizetype at = 0; at <= text.size(); ++at) {
    if (at < text.size() && !IsEscape(text.at(at).unicode())) continue;
    bytes.append(text.mid(from, at - from).toUtf8());
    if (at < text.size()) bytes.append(char(text.at(at).unicode() - kEscapeBase));
    from = at + 1;
  }
  return bytes;
}

QString PathDisplay(const QString& text) {
  QString shown = text;
  for (QChar& c : shown)
    if (IsEscape(c.unicode())) c = QChar::ReplacementCharacter;
  return shown;
}

}  // namespace kelvara::ui
