// The folder browser driven for real on the offscreen platform: what it selects when it
// opens, its status line and OK button, its places, and which volumes count as places.
#include <sys/stat.h>

#include <filesystem>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "FolderBrowser.h"
#include "FolderTreeModel.h"
#include "ModalRunner.h"
#include "PathPickers.h"
#include "PathText.h"

using kelvara::ui::BrowseCallback;
using kelvara::ui::BrowseForFolder;
using kelvara::ui::FolderBrowser;
using kelvara::ui::FolderTreeModel;
using kelvara::ui::ModalRunner;

namespace {

std::string Bytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QPushButton* OkButton(FolderBrowser& browser) {
  return browser.findChild<QPushButton*>(QStringLiteral("IDOK"));
}

QString StatusText(FolderBrowser& browser) {
  return browser.findChild<QLineEdit*>(QStringLiteral("statusText"))->text();
}

// Whether each folder between `top` and the tree's current folder lists its 31 folders
// (the folder on the way and the 30 beside it) in order.
bool WayLoaded(const QTreeView& tree, const QString& top) {
  auto* model = qobject_cast<FolderTreeModel*>(tree.model());
  for (QModelIndex up = tree.currentIndex().parent(); up.isValid(); up = up.parent()) {
    if (!model->filePath(up).startsWith(top + QLatin1Char('/'))) break;
    if (model->rowCount(up) != 31) return false;
    for (int row = 1; row < 31; ++row)
      if (model->index(row - 1, 0, up).data().toString() >
          model->index(row, 0, up).data().toString())
        return false;
  }
  return true;
}

bool InView(const QTreeView& tree, const QModelIndex& index) {
  const QRect row = tree.visualRect(index);
  return row.isValid() && row.top() >= 0 && row.bottom() <= tree.viewport()->height();
}

}  // namespace

class FolderBrowserTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void preselectsDeepStoredFolderAndShowsIt();
  void selectsHomeWithoutUsableStoredFolder_data();
  void selectsHomeWithoutUsableStoredFolder();
  void okOnlyWhileFolderSelected();
  void statusLineFollowsPlacesAndClicks();
  void offersRealVolumesOnly_data();
  void offersRealVolumesOnly();
  void screenReadersFindNamesAndOnlyFolderNames();
  void screenReaderSelectsTheCellsOwnFolder();
  void namesThatAreNotUtf8AreListedAndPicked();

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  QString root_;  // the temporary folder
  QString home_;  // the home folder the browser sees
  QByteArray savedHome_;
  std::string selectedFolder_;  // the browse's selected folder, as a picker holds it
  // BrowseCallback over selectedFolder_, as BrowseForFolder hands it to the browser.
  FolderBrowser::Callback Callback() {
    return [this](FolderBrowser& browser, FolderBrowser::Message message, const QString& path) {
      BrowseCallback(browser, message, path, selectedFolder_);
    };
  }
};

void FolderBrowserTest::init() {
  ModalRunner::Reset();
  temp_ = std::make_unique<QTemporaryDir>();
  QVERIFY(temp_->isValid());
  root_ = QDir(temp_->path()).canonicalPath();
  home_ = root_ + QStringLiteral("/home");
  QVERIFY(QDir().mkpath(home_));
  savedHome_ = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home_));
  selectedFolder_.clear();
}

void FolderBrowserTest::cleanup() {
  qputenv("HOME", savedHome_);
  QCOMPARE(ModalRunner::Pending(), 0);
  temp_.reset();
}

void FolderBrowserTest::preselectsDeepStoredFolderAndShowsIt() {
  // Many siblings sort before each folder on the way, so rows that load late push the
  // selection out of view unless the tree follows it; a hidden folder and a link to a
  // folder lie on the way too. The stored folder is pre-selected as the browser opens;
  // the home folder, as deep, is picked from the places once it is open. The stored path
  // is far longer than the 260 characters of a fixed path buffer.
  QVERIFY(QDir().mkpath(root_ + QStringLiteral("/real")));
  QVERIFY(QFile::link(root_ + QStringLiteral("/real"), root_ + QStringLiteral("/link")));
  auto deepFolder = [](QString path, const QStringList& names) {
    for (const QString& name : names) {
      for (int i = 0; i < 30; ++i)
        QDir().mkpath(path + QStringLiteral("/a%1").arg(i, 2, 10, QLatin1Char('0')));
      path += QLatin1Char('/') + name;
    }
    QDir().mkpath(path);
    return path;
  };
  const QString longName = QStringLiteral("m").repeated(60);
  const QString stored = deepFolder(root_ + QStringLiteral("/link"),
                                    {longName, QStringLiteral(".hidden"), QStringLiteral("m m"),
                                     longName, longName, longName, longName, QStringLiteral("m")});
  const QString home = deepFolder(root_ + QStringLiteral("/z"), {"m", "m", "m", "m", "m", "m"});
  QVERIFY(QFileInfo(stored).isDir());
  QVERIFY(stored.size() > 300);
  QVERIFY(QFileInfo(home).isDir());
  qputenv("HOME", QFile::encodeName(home));
  selectedFolder_ = Bytes(stored);

  struct Seen {
    QString selected, status;
    bool inView = false;
    QStringList collapsed;  // folders on the way that the tree left closed
  } opened, picked;
  bool okEnabled = false;
  ModalRunner::SetNextAction([&](QDialog& dialog) {
    auto& browser = dynamic_cast<FolderBrowser&>(dialog);
    auto* tree = browser.findChild<QTreeView*>(QStringLiteral("folderTree"));
    auto look = [&](Seen& seen) {
      // Once every folder on the way beneath the temporary folder has listed its 31
      // folders in order, nothing moves any more: the selection must then be in view.
      seen.inView = QTest::qWaitFor(
          [&] { return WayLoaded(*tree, root_) && InView(*tree, tree->currentIndex()); }, 10000);
      seen.selected = browser.SelectedPath();
      seen.status = StatusText(browser);
      for (QModelIndex up = tree->currentIndex().parent(); up.isValid(); up = up.parent())
        if (!tree->isExpanded(up)) seen.collapsed << up.data().toString();
    };
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser)) return int(QDialog::Rejected);
    look(opened);
    okEnabled = OkButton(browser)->isEnabled();
    auto* places = browser.findChild<QListWidget*>(QStringLiteral("places"));
    QTest::mouseClick(places->viewport(), Qt::LeftButton, {},
                      places->visualItemRect(places->item(0)).center());
    look(picked);
    OkButton(browser)->click();
    return browser.result();
  });

  QVERIFY(BrowseForFolder(nullptr, QStringLiteral("Select Folder One"), selectedFolder_));
  QCOMPARE(ModalRunner::TakeShown(), QStringList{QStringLiteral("Select Folder One")});
  QCOMPARE(opened.selected, stored);
  QCOMPARE(opened.status, stored);
  QVERIFY(okEnabled);
  QVERIFY2(opened.inView, "the pre-selected folder is not in view once its folders loaded");
  QCOMPARE(opened.collapsed, QStringList());
  QCOMPARE(picked.selected, home);
  QCOMPARE(picked.status, home);
  QVERIFY2(picked.inView, "the picked place is not in view once its folders loaded");
  QCOMPARE(picked.collapsed, QStringList());
  QCOMPARE(selectedFolder_, Bytes(home));
}

void FolderBrowserTest::selectsHomeWithoutUsableStoredFolder_data() {
  QTest::addColumn<QString>("stored");  // under the temporary folder; empty: none
  QTest::newRow("nothing stored") << QString();
  QTest::newRow("stored folder is gone") << QStringLiteral("/gone");
  QTest::newRow("stored path is a file") << QStringLiteral("/file");
}

void FolderBrowserTest::selectsHomeWithoutUsableStoredFolder() {
  QFETCH(QString, stored);
  QFile file(root_ + QStringLiteral("/file"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  if (!stored.isEmpty()) selectedFolder_ = Bytes(root_ + stored);

  FolderBrowser browser(QStringLiteral("Select Folder Two"), Callback());
  QCOMPARE(browser.SelectedPath(), home_);
  QCOMPARE(StatusText(browser), home_);
  QCOMPARE(selectedFolder_, Bytes(home_));
  QVERIFY(OkButton(browser)->isEnabled());
}

void FolderBrowserTest::okOnlyWhileFolderSelected() {
  // No stored folder and a home folder that does not exist: nothing can be selected.
  qputenv("HOME", QFile::encodeName(root_ + QStringLiteral("/nobody")));
  FolderBrowser browser(QStringLiteral("Select Folder One"), Callback());
  QCOMPARE(browser.SelectedPath(), QString());
  QVERIFY(!OkButton(browser)->isEnabled());
  QCOMPARE(StatusText(browser), QString());
  QCOMPARE(selectedFolder_, std::string());
  OkButton(browser)->click();
  QCOMPARE(browser.result(), int(QDialog::Rejected));

  QVERIFY(browser.SetSelection(home_));
  QVERIFY(OkButton(browser)->isEnabled());
  QCOMPARE(StatusText(browser), home_);

  // The selection gone again: OK is refused, the status line keeps the last folder.
  browser.findChild<QTreeView*>(QStringLiteral("folderTree"))->selectionModel()->clearSelection();
  QVERIFY(!OkButton(browser)->isEnabled());
  QCOMPARE(StatusText(browser), home_);
  QCOMPARE(selectedFolder_, Bytes(home_));
}

void FolderBrowserTest::statusLineFollowsPlacesAndClicks() {
  const QString other = root_ + QStringLiteral("/other");
  const QString sibling = root_ + QStringLiteral("/sibling");
  QVERIFY(QDir().mkpath(other));
  QVERIFY(QDir().mkpath(sibling));
  selectedFolder_ = Bytes(other);
  FolderBrowser browser(QStringLiteral("Select Folder One"), Callback());
  browser.show();
  QVERIFY(QTest::qWaitForWindowExposed(&browser));
  QCOMPARE(StatusText(browser), other);

  // The first place is the home folder.
  auto* places = browser.findChild<QListWidget*>(QStringLiteral("places"));
  QVERIFY(places->count() >= 1);
  QListWidgetItem* home = places->item(0);
  QTest::mouseClick(places->viewport(), Qt::LeftButton, {}, places->visualItemRect(home).center());
  QCOMPARE(browser.SelectedPath(), home_);
  QCOMPARE(StatusText(browser), home_);
  QCOMPARE(selectedFolder_, Bytes(home_));

  // A click on a folder's row in the tree, once its folder has loaded.
  auto* tree = browser.findChild<QTreeView*>(QStringLiteral("folderTree"));
  auto* model = qobject_cast<FolderTreeModel*>(tree->model());
  QVERIFY(QTest::qWaitFor([&] { return model->rowCount(model->index(root_)) >= 3; }, 10000));
  const QModelIndex row = model->index(sibling);
  tree->scrollTo(row);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
  QCOMPARE(browser.SelectedPath(), sibling);
  QCOMPARE(StatusText(browser), sibling);
  QCOMPARE(selectedFolder_, Bytes(sibling));
}

void FolderBrowserTest::offersRealVolumesOnly_data() {
  QTest::addColumn<QString>("rootPath");
  QTest::addColumn<QByteArray>("device");
  QTest::addColumn<QByteArray>("type");
  QTest::addColumn<bool>("place");
  QTest::newRow("USB drive under /media")
      << "/media/ann/STICK" << QByteArray("/dev/sdb1") << QByteArray("vfat") << true;
  QTest::newRow("disk under /run/media")
      << "/run/media/ann/DISK" << QByteArray("/dev/sdc1") << QByteArray("exfat") << true;
  QTest::newRow("disk under /mnt")
      << "/mnt/backup" << QByteArray("/dev/sda3") << QByteArray("ext4") << true;
  QTest::newRow("disc image") << "/media/ann/CD" << QByteArray("/dev/loop0")
                              << QByteArray("iso9660") << true;
  QTest::newRow("disk in the home folder")
      << "/home/ann/data" << QByteArray("/dev/sdd1") << QByteArray("ext4") << true;
  QTest::newRow("network share") << "/mnt/nas" << QByteArray("nas:/export") << QByteArray("nfs4")
                                 << true;
  QTest::newRow("system root") << "/" << QByteArray("/dev/sda2") << QByteArray("ext4") << false;
  QTest::newRow("boot partition") << "/boot/efi" << QByteArray("/dev/sda1") << QByteArray("vfat")
                                  << false;
  QTest::newRow("home partition itself")
      << "/home/ann" << QByteArray("/dev/sda4") << QByteArray("ext4") << false;
  QTest::newRow("snap package") << "/snap/core/123" << QByteArray("/dev/loop3")
                                << QByteArray("squashfs") << false;
  QTest::newRow("memory file system")
      << "/mnt/ram" << QByteArray("tmpfs") << QByteArray("tmpfs") << false;
  QTest::newRow("kernel file system")
      << "/run/user/1000" << QByteArray("tmpfs") << QByteArray("tmpfs") << false;
  QTest::newRow("name that only begins like /media")
      << "/mediadisk" << QByteArray("/dev/sdb1") << QByteArray("ext4") << false;
}

void FolderBrowserTest::offersRealVolumesOnly() {
  QFETCH(QString, rootPath);
  QFETCH(QByteArray, device);
  QFETCH(QByteArray, type);
  QFETCH(bool, place);
  QCOMPARE(FolderBrowser::IsPlace(rootPath, device, type, QStringLiteral("/home/ann")), place);
}

QTEST_MAIN(FolderBrowserTest)
// The tree, the places and the path line have names; the tree shows one column, the
// folders' names, and tells screen readers of no other.
void FolderBrowserTest::screenReadersFindNamesAndOnlyFolderNames() {
  FolderBrowser browser(QStringLiteral("Select Folder One"), Callback());
  browser.show();
  QVERIFY(QTest::qWaitForWindowExposed(&browser));
  const std::pair<const char*, const char*> named[] = {
      {"folderTree", "Folders"}, {"places", "Places"}, {"statusText", "Selected folder"}};
  for (const auto& [object, name] : named) {
    QAccessibleInterface* access =
        QAccessible::queryAccessibleInterface(browser.findChild<QWidget*>(object));
    QVERIFY2(access, object);
    QCOMPARE(access->text(QAccessible::Name), QString::fromLatin1(name));
  }
  auto* tree = browser.findChild<QTreeView*>("folderTree");
  QTRY_VERIFY(tree->model()->rowCount(tree->currentIndex().parent()) > 0);
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(tree);
  QVERIFY(access->tableInterface());
  QCOMPARE(access->tableInterface()->columnCount(), 1);
  QCOMPARE(tree->model()->columnCount(tree->currentIndex()), 1);
}

// A screen reader's toggle (or select) action on a cell of the tree selects that cell's
// folder, alone, and OK then chooses it; the keys go on from there. Cells deep in the tree
// and below open folders are where the toolkit's own mapping of cells to rows went wrong.
void FolderBrowserTest::screenReaderSelectsTheCellsOwnFolder() {
  for (const char* name : {"kva/kvx/kvinner", "kva/kvy", "kvb/kvz", "kvc"})
    QVERIFY(QDir().mkpath(home_ + QLatin1Char('/') + QLatin1String(name)));
  FolderBrowser browser(QStringLiteral("Select Folder One"), Callback());
  browser.show();
  QVERIFY(QTest::qWaitForWindowExposed(&browser));
  auto* tree = browser.findChild<QTreeView*>("folderTree");
  auto* model = qobject_cast<FolderTreeModel*>(tree->model());
  QVERIFY(browser.SetSelection(home_ + "/kva/kvx/kvinner"));
  QVERIFY(browser.SetSelection(home_ + "/kvb/kvz"));
  QTRY_VERIFY(tree->isExpanded(model->index(home_ + "/kva/kvx")) &&
              model->rowCount(model->index(home_ + "/kva/kvx")) == 1 &&
              model->rowCount(model->index(home_ + "/kvb")) == 1 &&
              model->rowCount(model->index(home_ + "/kva")) == 2);
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(tree);
  QAccessibleTableInterface* table = access->tableInterface();
  QVERIFY(table);
  for (const char* name : {"kva/kvy", "kva/kvx/kvinner", "kvc", "kvb/kvz", "kva"}) {
    const QString wanted = home_ + QLatin1Char('/') + QLatin1String(name);
    const QString leaf = wanted.section(QLatin1Char('/'), -1);
    QAccessibleInterface* cell = nullptr;
    for (int row = 0; row < table->rowCount() && !cell; ++row) {
      QAccessibleInterface* candidate = table->cellAt(row, 0);
      if (candidate && candidate->text(QAccessible::Name) == leaf) cell = candidate;
    }
    QVERIFY2(cell, name);
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(browser.SelectedPath(), wanted);
    QCOMPARE(tree->selectionModel()->selectedIndexes().size(), 1);
    QCOMPARE(model->filePath(tree->currentIndex()), wanted);
    QCOMPARE(StatusText(browser), wanted);
    QVERIFY(cell->state().selected);
    QCOMPARE(table->selectedCellCount(), 1);
  }
  OkButton(browser)->click();
  QCOMPARE(QString::fromStdString(selectedFolder_), home_ + QStringLiteral("/kva"));
}

// A folder whose name is not UTF-8 is listed (the replacement character shows in place of
// its odd byte), can be selected and is chosen as its bytes; one beside it that differs
// only in that byte stays apart.
void FolderBrowserTest::namesThatAreNotUtf8AreListedAndPicked() {
  const QByteArray home = QFile::encodeName(home_);
  for (const char* name : {"/caf\xe9", "/caf\xe8", "/caf\xe9/inner"})
    QCOMPARE(::mkdir((home + name).constData(), 0755), 0);
  const QByteArray wanted = home + "/caf\xe9/inner";
  selectedFolder_ = wanted.toStdString();  // pre-selected as stored
  FolderBrowser browser(QStringLiteral("Select Folder One"), Callback());
  browser.show();
  QVERIFY(QTest::qWaitForWindowExposed(&browser));
  auto* tree = browser.findChild<QTreeView*>("folderTree");
  auto* model = qobject_cast<FolderTreeModel*>(tree->model());
  QCOMPARE(kelvara::ui::PathBytes(browser.SelectedPath()), wanted);
  QStringList shown;
  const QModelIndex folder = model->index(kelvara::ui::PathText(home));
  for (int row = 0; row < model->rowCount(folder); ++row)
    shown << model->index(row, 0, folder).data().toString();
  const QString odd = QStringLiteral("caf") + QChar(QChar::ReplacementCharacter);
  QCOMPARE(shown, (QStringList{odd, odd}));
  QCOMPARE(StatusText(browser), kelvara::ui::PathDisplay(kelvara::ui::PathText(wanted)));

  // Down and up again selects the other one, then this one; OK chooses it as its bytes.
  tree->setFocus();
  const QModelIndex other = model->index(kelvara::ui::PathText(home + "/caf\xe8"));
  tree->setCurrentIndex(other);
  QCOMPARE(QByteArray::fromStdString(selectedFolder_), home + "/caf\xe8");
  tree->setCurrentIndex(model->index(kelvara::ui::PathText(home + "/caf\xe9")));
  OkButton(browser)->click();
  QCOMPARE(QByteArray::fromStdString(selectedFolder_), home + "/caf\xe9");
}

#include "FolderBrowserTest.moc"
