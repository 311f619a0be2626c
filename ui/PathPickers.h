// The path pickers behind "Select 1" and "Select 2": the folder browser in folder mode,
// the open-file dialog in single-file mode. MainWindow::OnSelect1 and OnSelect2 are defined
// with them; everything here runs on the window's thread.
#pragma once

#include <string>

#include <QString>

#include "FolderBrowser.h"

class QWidget;

namespace kelvara::ui {

// The folder the browser pre-selects when it opens, then every folder selected in it, and
// on OK the one chosen: bytes, as the engine takes paths. Empty until the first browse;
// each browse begins by overwriting it.
std::string& SelectedFolder();

// Shows the folder browser modally on `owner` (through ModalRunner), with `title` as its
// caption and above the tree, pre-selecting SelectedFolder(). True when it was closed with
// OK, the chosen folder then being in SelectedFolder(); false on Cancel.
bool BrowseForFolder(QWidget* owner, const QString& title);

// The browser's callback. Initialized: asks the browser to select SelectedFolder() when it
// is not empty. SelectionChanged: shows `path` in the status line and makes it
// SelectedFolder().
void BrowseCallback(FolderBrowser& browser, FolderBrowser::Message message, const QString& path);

}  // namespace kelvara::ui
