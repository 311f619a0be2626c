// Answers ahead of time for the window's pickers (ModalRunner's seam): the folder browser and
// Qt's file dialog, driven as a user would drive them.
#pragma once

#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "FolderBrowser.h"
#include "FolderTreeModel.h"
#include "ModalRunner.h"

namespace kelvara::test {

using ui::FolderBrowser;
using ui::FolderTreeModel;
using ui::ModalRunner;

// Answers the next folder browser as a user would: opens the folder that holds `path`,
// selects `path` once it is listed, and presses `button` ("IDOK" or "IDCANCEL"). Records
// what the browser had selected when it opened.
inline ModalRunner::Action AnswerBrowser(const QString& path, const char* button, QString* opened) {
  return [=](QDialog& dialog) {
    auto& browser = dynamic_cast<FolderBrowser&>(dialog);
    if (opened) *opened = browser.SelectedPath();
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser)) return int(QDialog::Rejected);
    auto* tree = browser.findChild<QTreeView*>(QStringLiteral("folderTree"));
    auto* model = qobject_cast<FolderTreeModel*>(tree->model());
    const QString folder =
        path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), 0, -2);
    tree->expand(model->index(folder.isEmpty() ? QStringLiteral("/") : folder));
    if (!QTest::qWaitFor([&] { return browser.SetSelection(path); }, 10000))
      return int(QDialog::Rejected);
    browser.findChild<QPushButton*>(QLatin1String(button))->click();
    return browser.result();
  };
}

// Answers the next open-file dialog: types `path` into it and presses Open, or Cancel.
inline ModalRunner::Action AnswerFileDialog(const QString& path, bool open) {
  return [=](QDialog& dialog) {
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    files.selectFile(path);
    // QDialog's accept() reaches QFileDialog's, which refuses a file that does not exist.
    if (open)
      dialog.accept();
    else
      dialog.reject();
    return dialog.result();
  };
}

}  // namespace kelvara::test
