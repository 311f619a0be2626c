// The bytes of a path that Qt hands over as text. Qt reads names as UTF-8 and turns each
// byte that is not UTF-8 into U+FFFD, so for such a name QFile::encodeName gives another
// file's path; the name is then found among its folder's entries instead.
#pragma once

#include <string>

#include <QString>

#include "Platform.h"

namespace kelvara::ui {

// The path `path` names on the file system, as bytes: QFile::encodeName of it, except that
// each name holding U+FFFD is replaced by the first entry of its folder that Qt shows by that
// name (the name unchanged when no entry matches). Lists folders through `platform`.
std::string PathBytes(const QString& path, Platform& platform = Platform::System());

}  // namespace kelvara::ui
