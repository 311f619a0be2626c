// What the user can do with a path that a finding names: show it in the desktop's file
// manager, or copy it. Paths are bytes, any a name may hold.
#pragma once

#include <string>

#include <QString>

namespace kelvara::ui {

// Shows `path` in the desktop's file manager (org.freedesktop.FileManager1 on the session
// bus): the item selected in its folder when it exists, else the nearest folder above it
// that does (where a MISSING entry should be). Without a file manager on the bus, or when
// it answers with an error, the folder is opened with xdg-open, started without a shell.
// Does not wait for either. Window thread.
void ShowInFolder(const std::string& path);

// Puts `path` on the clipboard: as text (bytes that are not UTF-8 as U+FFFD) and as a file
// URL that carries its bytes exactly. Window thread.
void CopyPath(const std::string& path);

// The file URL of `path`, each byte outside the URL's safe characters percent-encoded.
QString FileUrl(const std::string& path);

}  // namespace kelvara::ui
