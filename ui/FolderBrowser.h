// The folder browser: a modal tree of every folder from the top of the file system "/"
// downward (hidden folders, links to folders and names that are not UTF-8 too; paths are
// PathText, which keeps every byte), the title text above it, a status
// line with the full path of the selected folder, the home folder and the mounted volumes
// beside it, and OK only while a folder is selected. Whoever opens it follows it through
// one callback: when it is ready, and whenever the selection changes.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QItemSelection;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTreeView;

namespace kelvara::ui {

class FolderTreeModel;

class FolderBrowser : public QDialog {
  Q_OBJECT

 public:
  enum class Message {
    Initialized,      // the browser is built and nothing is selected yet; `path` is empty
    SelectionChanged  // another folder is selected; `path` is its full path
  };
  using Callback =
      std::function<void(FolderBrowser& browser, Message message, const QString& path)>;

  // Builds the browser with `title` above the tree. `callback` gets Initialized before the
  // constructor returns, so it can pre-select a folder with SetSelection; when it selects
  // none, the home folder is selected. Window thread.
  FolderBrowser(const QString& title, Callback callback, QWidget* parent = nullptr);
  ~FolderBrowser() override;

  // Selects the folder `path` (a link to a folder counts) and opens the tree down to it.
  // The folders on the way are read as the tree opens them; until the user opens, closes
  // or scrolls, the selection is brought back into view whenever rows arrive above it (a
  // folder read later). Returns false, selecting
  // nothing, when `path` is not a folder.
  bool SetSelection(const QString& path);

  // The text of the status line; a path's bytes that are not UTF-8 show as U+FFFD.
  void SetStatusText(const QString& text);

  // The full path of the selected folder; empty when none is selected. Only "/" itself
  // ends in "/".
  QString SelectedPath() const;

  // Whether a mounted volume is offered beside the tree: a real file system (its device a
  // node under /dev, such as a disk, a partition or an image) or a network share, mounted
  // for the user under /media, /run/media, /mnt or the home folder `home`. The system's
  // own mounts (/, /boot, /proc, /snap, ...) are not places a user looks for.
  static bool IsPlace(const QString& rootPath, const QByteArray& device,
                      const QByteArray& fileSystemType, const QString& home);

 private:
  void AddPlaces();
  void OnPlacePicked(QListWidgetItem* item);
  void OnSelectionChanged(const QItemSelection& selected);
  void FollowSelection();
  void StopFollowing();

  Callback callback_;
  FolderTreeModel* model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QListWidget* places_ = nullptr;
  QLineEdit* status_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QString reported_;           // the path last reported to the callback
  QString scrollingTo_;        // the selection that the tree keeps in view as folders are read
  bool scrollQueued_ = false;  // FollowSelection has a scroll queued
  bool opening_ = false;       // SetSelection is opening the folders on the way
};

}  // namespace kelvara::ui
