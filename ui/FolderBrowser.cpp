// The folder browser.
#include "FolderBrowser.h"

#include <algorithm>
#include <iterator>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTreeView>
#include <QVBoxLayout>

#include "DialogUnits.h"
#include "FolderTreeModel.h"
#include "PathText.h"
#include "ScreenFit.h"

namespace kelvara::ui {
namespace {

constexpr int kPathRole = Qt::UserRole;

// Whether `path` is `folder` or lies beneath it.
bool IsWithin(const QString& path, const QString& folder) {
  if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The widgets' own folder and drive icons; the model's default draws only from an icon
// theme, and a desktop may have none. Never destroyed: a model's file-information thread
// may still ask it for an icon after its browser is gone.
QFileIconProvider& Icons() {
  static auto* icons = new QFileIconProvider;
  return *icons;
}

}  // namespace

FolderBrowser::FolderBrowser(const QString& title, Callback callback, QWidget* parent)
    : QDialog(parent), callback_(std::move(callback)) {
  setObjectName(QStringLiteral("FolderBrowser"));
  setWindowTitle(title);
  const DialogUnits du(*this);

  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("title"));
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);

  // Read-only and frameless, it reads as a line of text, yet a path of any length stays
  // whole in it: the end, which tells most, is in view, and the whole can be copied.
  status_ = new QLineEdit(this);
  status_->setObjectName(QStringLiteral("statusText"));
  status_->setReadOnly(true);
  status_->setFrame(false);
  status_->setFocusPolicy(Qt::ClickFocus);
  status_->setAccessibleName(QStringLiteral("Selected folder"));
  QPalette flat = status_->palette();
  flat.setColor(QPalette::Base, Qt::transparent);
  status_->setPalette(flat);

  places_ = new QListWidget(this);
  places_->setObjectName(QStringLiteral("places"));
  places_->setFixedWidth(du.X(72));
  places_->setAccessibleName(QStringLiteral("Places"));

  // The folders by name alone, one column, so screen readers read nothing else either.
  model_ = new FolderTreeModel(this);
  model_->setObjectName(QStringLiteral("folderModel"));

  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("folderTree"));
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  tree_->setAccessibleName(QStringLiteral("Folders"));
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // By items, not rows (the one column looks the same): a screen reader's select or toggle
  // action on a cell selects that cell's folder. By rows, the toolkit takes the cell's row
  // among its siblings for its row in the whole tree and selects some other folder.
  tree_->setSelectionBehavior(QAbstractItemView::SelectItems);
  tree_->setUniformRowHeights(true);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
  buttons_->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);

  auto* middle = new QHBoxLayout;
  middle->addWidget(places_);
  middle->addWidget(tree_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(status_);
  layout->addLayout(middle, 1);
  layout->addWidget(buttons_);
  resize(BoundedByScreen(*this, QSize(du.X(300), du.Y(210))));

  AddPlaces();

  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(places_, &QListWidget::itemClicked, this, &FolderBrowser::OnPlacePicked);
  connect(places_, &QListWidget::itemActivated, this, &FolderBrowser::OnPlacePicked);
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FolderBrowser::OnSelectionChanged);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &FolderBrowser::FollowSelection);
  connect(model_, &QAbstractItemModel::layoutChanged, this, &FolderBrowser::FollowSelection);
  // The user opens, closes or scrolls: the tree stops following the selection.
  connect(tree_, &QTreeView::expanded, this, &FolderBrowser::StopFollowing);
  connect(tree_, &QTreeView::collapsed, this, &FolderBrowser::StopFollowing);
  connect(tree_->verticalScrollBar(), &QScrollBar::actionTriggered, this,
          &FolderBrowser::StopFollowing);

  tree_->setFocus();
  if (callback_) callback_(*this, Message::Initialized, QString());
  if (SelectedPath().isEmpty()) SetSelection(QDir::homePath());
}

FolderBrowser::~FolderBrowser() = default;

void FolderBrowser::AddPlaces() {
  const QFileIconProvider& icons = Icons();
  const QString home = QDir::homePath();
  auto* homeItem =
      new QListWidgetItem(icons.icon(QFileIconProvider::Folder), QStringLiteral("Home"), places_);
  homeItem->setData(kPathRole, home);
  homeItem->setToolTip(home);
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    if (!IsPlace(volume.rootPath(), volume.device(), volume.fileSystemType(), home)) continue;
    auto* item =
        new QListWidgetItem(icons.icon(QFileIconProvider::Drive), volume.displayName(), places_);
    item->setData(kPathRole, volume.rootPath());
    item->setToolTip(volume.rootPath());
  }
}

bool FolderBrowser::IsPlace(const QString& rootPath, const QByteArray& device,
                            const QByteArray& fileSystemType, const QString& home) {
  static const QByteArray kNetworkTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs"};
  const bool real = device.startsWith("/dev/");
  const bool network = std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes),
                                 fileSystemType) != std::end(kNetworkTypes);
  if (!real && !network) return false;
  for (const QString& parent :
       {QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt"), home}) {
    if (parent != QLatin1String("/") && rootPath != parent && IsWithin(rootPath, parent))
      return true;
  }
  return false;
}

bool FolderBrowser::SetSelection(const QString& path) {
  if (path.isEmpty()) return false;
  const QModelIndex index = model_->index(QDir::cleanPath(path));
  if (!index.isValid() || !model_->isDir(index)) return false;
  // The folders on the way are read as they open, and rows that arrive above the
  // selection push it down; FollowSelection keeps it in view until the user takes over.
  scrollingTo_ = model_->filePath(index);
  opening_ = true;
  for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
    tree_->expand(parent);
  opening_ = false;
  tree_->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  return true;
}

void FolderBrowser::SetStatusText(const QString& text) {
  status_->setText(PathDisplay(text));
}

QString FolderBrowser::SelectedPath() const {
  const QModelIndexList rows = tree_->selectionModel()->selectedRows(0);
  if (rows.isEmpty()) return QString();
  return model_->filePath(rows.first());
}

void FolderBrowser::OnPlacePicked(QListWidgetItem* item) {
  if (item) SetSelection(item->data(kPathRole).toString());
}

void FolderBrowser::OnSelectionChanged(const QItemSelection& selected) {
  // A screen reader's action may add to the selection: the folder it selected is the one
  // selected, and where the keys go on from.
  const QModelIndexList added = selected.indexes();
  QItemSelectionModel* selection = tree_->selectionModel();
  if (!added.isEmpty() && selection->selectedIndexes().size() > 1) {
    selection->setCurrentIndex(added.first(), QItemSelectionModel::ClearAndSelect);
    return;  // that change reports the folder
  }
  if (!added.isEmpty() && selection->currentIndex() != added.first())
    selection->setCurrentIndex(added.first(), QItemSelectionModel::NoUpdate);
  const QString path = SelectedPath();
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(!path.isEmpty());
  if (path.isEmpty() || path == reported_) return;
  if (path != scrollingTo_) StopFollowing();
  reported_ = path;
  if (callback_) callback_(*this, Message::SelectionChanged, path);
}

void FolderBrowser::FollowSelection() {
  if (scrollingTo_.isEmpty() || scrollQueued_) return;
  // Once, after the model has finished this change and sorted the rows.
  scrollQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        scrollQueued_ = false;
        if (!scrollingTo_.isEmpty())
          tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
      },
      Qt::QueuedConnection);
}

void FolderBrowser::StopFollowing() {
  if (!opening_) scrollingTo_.clear();
}

}  // namespace kelvara::ui
