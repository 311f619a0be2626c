// The path pickers: "Select 1" and "Select 2" of the main window.
#include "PathPickers.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QTreeView>

#include "DialogUnits.h"
#include "MainWindow.h"
#include "MainWindowPort.h"
#include "ModalRunner.h"
#include "PathText.h"
#include "ScreenFit.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"

namespace kelvara::ui {
namespace {

// What tells the two pickers apart.
struct Side {
  const char* folderTitle;
  const char* fileTitle;
  std::string VerifyState::*folder;
  std::string VerifyState::*file;
};

constexpr Side kFirst{"Select Folder One", "Select File One", &VerifyState::folder1,
                      &VerifyState::file1};
constexpr Side kSecond{"Select Folder Two", "Select File Two", &VerifyState::folder2,
                       &VerifyState::file2};

// A chosen folder: the box shows it as given, the state stores it without a separator at
// its end.
void SetFolder(VerifyState& state, QLineEdit* edit, const Side& side, const std::string& folder) {
  edit->setText(PathDisplay(PathText(folder)));
  std::string& stored = state.*side.folder;
  stored = folder;
  // Only the root ends in a separator as the browser gives paths, and it keeps it: without
  // it, it would be the empty path that Verify refuses. The passes add no second separator
  // after it when they build child paths.
  if (stored.size() > 1 && stored.back() == '/') stored.pop_back();
}

void SetFile(VerifyState& state, QLineEdit* edit, const Side& side, const QString& file) {
  state.*side.file = QFile::encodeName(file).toStdString();
  edit->setText(file);
}

void PickFolder(VerifyState& state, QWidget* window, QLineEdit* edit, const Side& side) {
  std::string selectedFolder = state.*side.folder;
  if (!BrowseForFolder(window, QLatin1String(side.folderTitle), selectedFolder)) return;
  SetFolder(state, edit, side, selectedFolder);
}

// Keeps the name column of the open-file dialog's detail view readable: the size, type and
// date columns get what their contents need as long as the names keep what theirs need, or
// half of the view where the view is too narrow for that (a large scale on a small screen);
// then the others share what is left, and the names have the rest. The widths are set
// again whenever the view is resized or a folder has been read.
class NameColumnFirst : public QObject {
 public:
  explicit NameColumnFirst(QTreeView* view) : QObject(view), view_(view) {
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(QHeaderView::Interactive);
    // A squeezed column may shrink to its ellipsis, so that the names keep their share.
    view->header()->setMinimumSectionSize(
        view->fontMetrics().horizontalAdvance(QString(QChar(0x2026))) +
        2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view->header()));
    view->viewport()->installEventFilter(this);
    if (auto* model = qobject_cast<QFileSystemModel*>(view->model()))
      connect(
          model, &QFileSystemModel::directoryLoaded, this, [this] { Share(); },
          Qt::QueuedConnection);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) Share();
    return QObject::eventFilter(watched, event);
  }

 private:
  int Wanted(int column) const {
    return qMax(view_->header()->sectionSizeHint(column),
                static_cast<QAbstractItemView*>(view_)->sizeHintForColumn(column));
  }

  void Share() {
    QHeaderView* header = view_->header();
    const int room = view_->viewport()->width();
    if (room <= 0 || header->count() == 0) return;
    int wanted = 0;
    for (int column = 1; column < header->count(); ++column) wanted += Wanted(column);
    const int others = qMax(0, qMin(wanted, room - qMin(Wanted(0), room / 2)));
    int given = 0;
    for (int column = 1; column < header->count(); ++column) {
      const int width = wanted > 0 ? Wanted(column) * others / wanted : 0;
      header->resizeSection(column, width);
      given += width;
    }
    header->resizeSection(0, room - given);
  }

  QTreeView* view_;
};

void PickFile(VerifyState& state, QWidget* window, QLineEdit* edit, const Side& side) {
  QFileDialog dialog(window, QLatin1String(side.fileTitle));
  dialog.setObjectName(QStringLiteral("FileDialog"));
  // Qt's own dialog behaves alike on every desktop, and tests can drive it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // One filter that shows every file, names without a dot included; it reads "*.*" as
  // users know it, its pattern hidden.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(QStringLiteral("*.* (*)"));
  // Special files are listed too: a drive in /dev is what a disk image is compared with.
  dialog.setFilter(dialog.filter() | QDir::System);
  // Room for the names, sizes, types and dates of the detail view and for the side bar.
  const DialogUnits du(dialog);
  dialog.resize(BoundedByScreen(dialog, QSize(du.X(400), du.Y(250))));
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
    new NameColumnFirst(details);
  // It opens in the folder of the file chosen last on this side, with that file selected.
  const std::string& stored = state.*side.file;
  const std::size_t slash = stored.rfind('/');
  if (slash != std::string::npos) {
    const QString folder =
        QFile::decodeName(QByteArray::fromStdString(slash == 0 ? "/" : stored.substr(0, slash)));
    if (QFileInfo(folder).isDir()) {
      dialog.setDirectory(folder);
      dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(stored.substr(slash + 1))));
    }
  }
  if (ModalRunner::Exec(dialog) != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  SetFile(state, edit, side, chosen.first());
}

void Pick(VerifyState& state, WindowPort& port, QWidget* window, QLineEdit* edit,
          const Side& side) {
  ClearLog(state, port);
  if (state.mode == Mode::Folder)
    PickFolder(state, window, edit, side);
  else
    PickFile(state, window, edit, side);
}

}  // namespace

bool BrowseForFolder(QWidget* owner, const QString& title, std::string& selectedFolder) {
  FolderBrowser browser(
      title,
      [&selectedFolder](FolderBrowser& browser, FolderBrowser::Message message,
                        const QString& path) {
        BrowseCallback(browser, message, path, selectedFolder);
      },
      owner);
  return ModalRunner::Exec(browser) == QDialog::Accepted && !browser.SelectedPath().isEmpty();
}

void BrowseCallback(FolderBrowser& browser, FolderBrowser::Message message, const QString& path,
                    std::string& selectedFolder) {
  switch (message) {
    case FolderBrowser::Message::Initialized:
      if (!selectedFolder.empty()) browser.SetSelection(PathText(selectedFolder));
      break;
    case FolderBrowser::Message::SelectionChanged:
      browser.SetStatusText(path);
      selectedFolder = PathBytes(path).toStdString();
      break;
  }
}

void MainWindow::OnSelect1() {
  Pick(state_, port_, this, path1_, kFirst);
}

void MainWindow::OnSelect2() {
  Pick(state_, port_, this, path2_, kSecond);
}

void MainWindow::OnDropPath(int side, const std::string& path) {
  QLineEdit* edit = side == 1 ? path1_ : path2_;
  const Side& which = side == 1 ? kFirst : kSecond;
  ClearLog(state_, port_);
  if (state_.mode == Mode::Folder) {
    SetFolder(state_, edit, which, path);
  } else {
    state_.*which.file = path;
    edit->setText(PathDisplay(PathText(path)));
  }
}

}  // namespace kelvara::ui
