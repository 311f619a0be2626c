// The path pickers behind "Select 1" and "Select 2": the folder browser in folder mode,
// the open-file dialog in single-file mode. MainWindow::OnSelect1 and OnSelect2 are defined
// with them; everything here runs on the window's thread.
#pragma once

#include <string>

#include <QString>

#include "FolderBrowser.h"

class QWidget;

namespace kelvara::ui {

// Shows the folder browser modally on `owner` (through ModalRunner), with `title` as its
// caption and above the tree. `selectedFolder` is the browse's own: the folder to pre-select
// when it opens, then every folder selected in it, and on OK the one chosen; bytes, as the
// engine takes paths. True when the browser was closed with OK; false on Cancel.
bool BrowseForFolder(QWidget* owner, const QString& title, std::string& selectedFolder);

// The browser's callback; `selectedFolder` is the browse's (its callback data).
// Initialized: asks the browser to select `selectedFolder` when it is not empty.
// SelectionChanged: shows `path` in the status line and makes it `selectedFolder`.
void BrowseCallback(FolderBrowser& browser, FolderBrowser::Message message, const QString& path,
                    std::string& selectedFolder);

}  // namespace kelvara::ui
