// The folder browser's tree of folders.
#include "FolderTreeModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <QCollator>
#include <QFileIconProvider>

#include "PathText.h"

namespace kelvara::ui {

// The unnamed root_ sits above "/"; `row` is the node's place among its parent's children, which
// createIndex needs; `listed` records that List has read the folder.
struct FolderTreeModel::Node {
  QByteArray name;  // "/" for the top
  Node* parent = nullptr;
  int row = 0;
  bool listed = false;
  std::vector<std::unique_ptr<Node>> children;

  // "/" has root_ as its parent and returns its own name. A child of "/" gets no second slash: "/"
  // + "usr" gives "/usr", and then "/usr" + "/" + "lib" gives "/usr/lib".
  QByteArray Path() const {
    if (!parent || !parent->parent) return name;  // "/"
    QByteArray path = parent->Path();
    if (!path.endsWith('/')) path += '/';
    return path + name;
  }
};

namespace {

// The widgets' own folder icon; never destroyed, like the browser's.
const QIcon& FolderIcon() {
  static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
  return icon;
}

}  // namespace

FolderTreeModel::FolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {
  auto top = std::make_unique<Node>();
  top->name = "/";
  top->parent = root_.get();
  root_->children.push_back(std::move(top));
  // root_ counts as read, so canFetchMore on the invalid index is false and its one child "/" is
  // never taken for a folder to list.
  root_->listed = true;
}

FolderTreeModel::~FolderTreeModel() = default;

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  // The invalid index stands for root_, so the top level of the view holds the single row "/".
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex FolderTreeModel::IndexOf(Node* node) const {
  if (!node || node == root_.get()) return {};
  return createIndex(node->row, 0, node);
}

void FolderTreeModel::List(Node* node) {
  // The flag is set before reading. A folder that cannot be opened, or that has no subfolders, is
  // therefore never read again and ends up with no rows.
  if (node->listed) return;
  node->listed = true;
  const QByteArray path = node->Path();
  std::vector<QByteArray> names;
  if (DIR* dir = ::opendir(path.constData())) {
    while (const dirent* entry = ::readdir(dir)) {
      const QByteArray name(entry->d_name);
      if (name == "." || name == "..") continue;
      bool folder = entry->d_type == DT_DIR;
      // Some file systems report DT_UNKNOWN. stat follows links, so the real type decides whether
      // a link or an unknown entry is a folder.
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // A link counts as the folder it leads to.
        struct stat status {};
        const QByteArray full = path.endsWith('/') ? path + name : path + '/' + name;
        folder = ::stat(full.constData(), &status) == 0 && S_ISDIR(status.st_mode);
      }
      if (folder) names.push_back(name);
    }
    ::closedir(dir);
  }
  // An empty batch would ask for rows 0 to -1.
  if (names.empty()) return;
  QCollator order;
  order.setNumericMode(true);
  order.setCaseSensitivity(Qt::CaseInsensitive);
  // Numeric and case-insensitive, so "disk2" comes before "Disk10". Ties are broken by the raw
  // bytes, for example names that differ only in case or whose bytes show as the same U+FFFD text,
  // so the order is total.
  std::sort(names.begin(), names.end(), [&order](const QByteArray& a, const QByteArray& b) {
    const int compared = order.compare(PathText(a), PathText(b));
    return compared != 0 ? compared < 0 : a < b;
  });
  // All subfolders arrive in one insert. Views and the browser's FollowSelection hear of them
  // through rowsInserted.
  beginInsertRows(IndexOf(node), 0, static_cast<int>(names.size()) - 1);
  for (QByteArray& name : names) {
    auto child = std::make_unique<Node>();
    child->name = std::move(name);
    child->parent = node;
    child->row = static_cast<int>(node->children.size());
    node->children.push_back(std::move(child));
  }
  endInsertRows();
}

QModelIndex FolderTreeModel::index(const QString& path) {
  const QByteArray bytes = PathBytes(path);
  if (!bytes.startsWith('/')) return {};
  Node* node = root_->children.front().get();
  // Empty parts are skipped: "/usr//lib/" finds "/usr/lib", and "/" alone finds the top.
  for (const QByteArray& part : bytes.split('/')) {
    if (part.isEmpty()) continue;
    // Reads each folder on the way, so a path can be found before the tree has opened it.
    List(node);
    // Matches names byte for byte, after PathBytes has converted the path.
    const auto found = std::find_if(node->children.begin(), node->children.end(),
                                    [&part](const auto& child) { return child->name == part; });
    if (found == node->children.end()) return {};
    node = found->get();
  }
  return IndexOf(node);
}

QString FolderTreeModel::filePath(const QModelIndex& index) const {
  return index.isValid() ? PathText(NodeOf(index)->Path()) : QString();
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* node = NodeOf(parent);
  if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, 0, node->children[row].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeOf(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (parent.column() > 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex& parent) const {
  return parent.column() > 0 ? 0 : 1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* node = NodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
      return PathDisplay(PathText(node->name));
    case Qt::DecorationRole:
      return FolderIcon();
    case Qt::ToolTipRole:
      return PathDisplay(filePath(index));
    default:
      return {};
  }
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  const Node* node = NodeOf(parent);
  // A folder not yet read claims children so the view draws an expander; once it has been read,
  // the expander is shown only if it has subfolders.
  return node->listed ? !node->children.empty() : true;
}

// The view calls fetchMore only while this is true, so each folder is read lazily, and only once.
bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  return !NodeOf(parent)->listed;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  List(NodeOf(parent));
}

}  // namespace kelvara::ui
