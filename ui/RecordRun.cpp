// A verification against a manifest in the main window.
#include "RecordRun.h"

#include "PathText.h"
#include "manifest/ManifestReader.h"
#include "report/VerifyState.h"

namespace kelvara::ui {

QString RecordRun::Read(const std::string& file, const VerifyState& state) {
  const bool folders = state.mode == Mode::Folder;
  const std::string& second = folders ? state.folder2 : state.file2;
  const QString shown = PathDisplay(PathText(file));
  // The manifest's path names the recorded tree in this run: the second path there would be
  // checked against itself, and match whatever it holds.
  if (second.starts_with(file) && (second.size() == file.size() || second[file.size()] == '/'))
    return QStringLiteral("The second path is the record %1 itself: nothing to check.").arg(shown);
  if (const std::string refusal = ReadManifest(file, &tree_, &header_); !refusal.empty())
    return QStringLiteral("%1 %2.").arg(shown, QString::fromStdString(refusal));
  // The record decides between file and folder; the window's mode must say the same.
  const bool recordsFolder = tree_.Top().kind == RecordedEntry::Kind::Folder;
  if (recordsFolder != folders)
    return QStringLiteral("%1 records a %2: choose %3 to check the second %4 against it.")
        .arg(shown, recordsFolder ? "folder" : "file", recordsFolder ? "Folder" : "Single File",
             recordsFolder ? "folder" : "file");
  file_ = file;
  return {};
}

QString RecordRun::Line() const {
  return QStringLiteral("Checked against the record %1 of %2, made %3.")
      .arg(PathDisplay(PathText(file_)), PathDisplay(PathText(header_.root)),
           QString::fromStdString(header_.created));
}

void RecordRun::Apply(VerifyState& state) {
  std::string& first = state.mode == Mode::Folder ? state.folder1 : state.file1;
  kept_ = {first,
           state.platform,
           state.recorded,
           state.excludedNames,
           state.oneFileSystem,
           state.passedOverFiles};
  first = file_;
  // A manifest kept inside the tree it checks is no entry of that tree.
  FileStatus own;
  if (state.platform->Stat(kCurrentFolder, file_.c_str(), true, &own) == 0)
    state.passedOverFiles.emplace_back(own.device, own.inode);
  state.oneFileSystem = state.oneFileSystem || header_.oneFileSystem;
  state.excludedNames.insert(state.excludedNames.end(), header_.exclusions.begin(),
                             header_.exclusions.end());
  platform_.emplace(*state.platform, tree_, file_);
  checks_.emplace(*platform_);
  state.platform = &*platform_;
  state.recorded = &*checks_;
}

void RecordRun::Restore(VerifyState& state) const {
  (state.mode == Mode::Folder ? state.folder1 : state.file1) = kept_.first;
  state.platform = kept_.platform;
  state.recorded = kept_.recorded;
  state.excludedNames = kept_.excludedNames;
  state.oneFileSystem = kept_.oneFileSystem;
  state.passedOverFiles = kept_.passedOverFiles;
}

}  // namespace kelvara::ui
