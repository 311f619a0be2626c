// Paths as the window's Qt widgets carry them. A path is bytes, and Linux allows any bytes
// but "/" and NUL in a name; Qt's strings are UTF-16. A path that is valid UTF-8 becomes its
// text; each byte of one that is not becomes a code unit of its own (U+DC80 to U+DCFF,
// which no valid UTF-8 decodes to), so that the bytes come back exactly. Shown to a user,
// such a byte is the replacement character.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>

namespace kelvara::ui {

// The text that carries `bytes`; PathBytes gives them back.
QString PathText(const QByteArray& bytes);
inline QString PathText(const std::string& bytes) {
  return PathText(QByteArray::fromStdString(bytes));
}

// The bytes that `text` (from PathText, or typed) stands for.
QByteArray PathBytes(const QString& text);

// `text` as a user sees it: each byte that is not UTF-8 as U+FFFD.
QString PathDisplay(const QString& text);

}  // namespace kelvara::ui
