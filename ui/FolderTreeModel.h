// The folder browser's tree: every folder from "/" downward, hidden folders and links to
// folders included, each listed by the bytes of its name, so that a name that is not UTF-8
// is there too (the toolkit's own file-system model leaves such names out). A folder is
// read when the tree first needs its rows. Paths go in and out as PathText.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QByteArray>

namespace kelvara::ui {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit FolderTreeModel(QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // The row of the folder `path` (PathText; absolute, without "." or ".."), reading the
  // folders on the way as needed; invalid when there is no such folder.
  QModelIndex index(const QString& path);
  using QAbstractItemModel::index;
  // The full path of the folder at `index`, as PathText; "/" for the top.
  QString filePath(const QModelIndex& index) const;
  // Whether `index` is a folder: every row of this tree is.
  bool isDir(const QModelIndex& index) const { return index.isValid(); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(Node* node) const;
  // Reads the folders in `node`, once.
  void List(Node* node);

  std::unique_ptr<Node> root_;  // above "/", which is its one child
};

}  // namespace kelvara::ui
