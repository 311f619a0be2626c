// The walk that records a tree for a manifest.
#include "manifest/RecordPass.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checks/EntryKinds.h"
#include "checks/EntryMetadata.h"
#include "checks/FileChecks.h"
#include "checks/FileSide.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "report/WindowPort.h"
#include "system/FileSystems.h"
#include "system/Platform.h"
#include "walk/EntryNames.h"

namespace kelvara {
namespace {

// The recorded kind of an entry whose status is `status`, from the kind the walks tell.
RecordedEntry::Kind KindOf(const FileStatus& status) {
  switch (KindOfStatus(status)) {
    case EntryKind::Folder:
    case EntryKind::Loop:
      return RecordedEntry::Kind::Folder;
    case EntryKind::Fifo:
      return RecordedEntry::Kind::Fifo;
    case EntryKind::Socket:
      return RecordedEntry::Kind::Socket;
    case EntryKind::CharDevice:
      return RecordedEntry::Kind::CharDevice;
    case EntryKind::BlockDevice:
      return RecordedEntry::Kind::BlockDevice;
    case EntryKind::LinkToNowhere:
      return RecordedEntry::Kind::Link;
    case EntryKind::File:
    case EntryKind::Unknown:
      break;
  }
  return RecordedEntry::Kind::File;
}

// Reads what the manifest records of the file `name` under `folderFd` into `file`: its
// status (through links; a link that leads nowhere with its target) and metadata, and the
// checksum of a regular file's contents, read from the open file. `file.readError` says
// what failed.
void ReadFile(VerifyState& state, int folderFd, const char* name, BatchEntry& file,
              DataBuffers& buffers) {
  Platform& platform = *state.platform;
  FileSide side(platform);
  file.readError =
      OpenSide(platform,
               FileRef{folderFd, name, file.listedStatusRead ? &file.listedStatus : nullptr,
                       file.listedAsRegular},
               &side);
  file.statuses.firstRead = side.statusRead;
  FileStatus& status = file.statuses.first;
  if (side.statusRead) status = side.status;
  file.linkTarget = std::move(side.linkTarget);
  // What a restore needs, read as a verification with --metadata reads it: through links.
  if (side.statusRead)
    ReadEntryMetadata(platform, folderFd, name, !status.IsLink(), status, &file.metadata[0]);
  // A file reached through a link: the link's target, which a check that takes links as
  // links compares.
  FileStatus own;
  if (side.statusRead && !status.IsLink() && folderFd != kCurrentFolder &&
      (file.listedType == DT_LNK ||
       (file.listedType == DT_UNKNOWN && platform.Stat(folderFd, name, false, &own) == 0 &&
        own.IsLink())) &&
      platform.ReadLink(folderFd, name, &file.linkTarget) != 0)
    file.linkTarget.clear();
  if (file.readError || side.kind != FileSide::Regular) return;
  std::int64_t bytes = 0;
  // Through the page cache, as a verification reads the first tree.
  switch (HashFile(state, side.fd.Get(), status.size, CopyRead::Cached, buffers, &bytes,
                   &file.digest)) {
    case HashEnd::Whole:
      // What was read is what the manifest says the file holds.
      status.size = bytes;
      return;
    case HashEnd::ReadFailed:
      file.readError = errno;
      return;
    case HashEnd::Stopped:
      return;
  }
}

class RecordPass final : public ForwardWalk {
 public:
  RecordPass(VerifyState& state, WindowPort& port, RecordSink& sink, const std::string& top)
      : ForwardWalk(state, port), sink_(sink), top_(top) {
    comparesKinds_ = false;  // each entry against itself
  }

  // Records the top folder, then walks it.
  void Record();
  // Records a single file as the top.
  void RecordFile();

 private:
  int OpenCounterpart(LevelStack& stack, const FileStatus* looked) override;
  void FolderListed(LevelStack& stack, const char* name) override;
  void CheckAhead(BatchEntry& file, int thread) override;
  void SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) override;
  void SettleEnd(Pending& /*end*/, bool /*reports*/) override {}

  // What a restore needs of an entry whose status is `status` and metadata `metadata`,
  // into `entry`: a file of several names with its hard-link group.
  void AddMetadata(const FileStatus& status, const EntryMetadata& metadata, RecordedEntry* entry);
  // `path` relative to the top.
  std::string_view Relative(const std::string& path) const;
  // The entry of a file read by ReadFile, with the fault it had.
  RecordedEntry FileEntry(const BatchEntry& file, std::uint32_t fileSystem) const;
  // The number of the file system on `device`; sets *type to its type when it is new.
  std::uint32_t FileSystemOf(std::uint64_t device, int folderFd, const char* name,
                             std::string* type);
  // Records the folder `name` under the open folder `parentFd` (the top: kCurrentFolder and
  // its path) on `parentFileSystem`, at `path`. `descent`: the walk's, to tell a loop.
  void RecordFolder(int parentFd, const char* name, const std::string& path,
                    std::uint32_t parentFileSystem, const LevelStack* descent);
  DataBuffers& Buffers(int thread);

  RecordSink& sink_;
  std::string top_;
  // The file systems met, numbered by device, with their types; worker only.
  std::unordered_map<std::uint64_t, std::uint32_t> fileSystems_;
  std::vector<std::string> types_;
  std::unique_ptr<DataBuffers> buffers_[2];  // used by the helper too, which ends with the walk
  // The hard-link groups whose names are not all met yet, by device and inode: the group's
  // number and the names still to come. Worker only.
  struct LinkGroup {
    std::uint32_t number, namesLeft;
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, LinkGroup> linkGroups_;
  std::uint32_t linkGroupCount_ = 0;
};

void RecordPass::AddMetadata(const FileStatus& status, const EntryMetadata& metadata,
                             RecordedEntry* entry) {
  entry->permissions = status.mode & 07777;
  entry->owner = status.owner;
  entry->group = status.group;
  entry->attributesError = metadata.attributesError;
  entry->attributes = metadata.attributes;
  // Names reached through a link are in no group, as a check compares them.
  if (status.links < 2 || entry->kind == RecordedEntry::Kind::Folder || entry->throughLink) return;
  // A group is held until its last name is met: memory grows with the groups under way.
  auto [at, added] = linkGroups_.try_emplace({status.device, status.inode},
                                             LinkGroup{linkGroupCount_, status.links});
  if (added) ++linkGroupCount_;
  entry->links = status.links;
  entry->linkGroup = at->second.number;
  if (--at->second.namesLeft == 0) linkGroups_.erase(at);
}

std::string_view RecordPass::Relative(const std::string& path) const {
  std::string_view relative(path);
  relative.remove_prefix(std::min(top_.size(), relative.size()));
  while (relative.starts_with('/')) relative.remove_prefix(1);
  return relative;
}

DataBuffers& RecordPass::Buffers(int thread) {
  if (!buffers_[thread]) buffers_[thread] = std::make_unique<DataBuffers>();
  return *buffers_[thread];
}

std::uint32_t RecordPass::FileSystemOf(std::uint64_t device, int folderFd, const char* name,
                                       std::string* type) {
  auto [known, added] =
      fileSystems_.emplace(device, static_cast<std::uint32_t>(fileSystems_.size()));
  if (added) {
    *type = state_.fileSystems.Type(platform_, device, folderFd, name);
    types_.push_back(*type);
  }
  return known->second;
}

RecordedEntry RecordPass::FileEntry(const BatchEntry& file, std::uint32_t fileSystem) const {
  RecordedEntry entry;
  entry.fileSystem = fileSystem;
  if (!file.statuses.firstRead) {
    entry.fault = RecordedEntry::Fault::Status;
    return entry;
  }
  const FileStatus& status = file.statuses.first;
  entry.kind = KindOf(status);
  entry.size = status.size;
  entry.mtime = status.mtime;
  entry.mtimeNanoseconds = status.mtimeNanoseconds;
  if (entry.kind == RecordedEntry::Kind::CharDevice ||
      entry.kind == RecordedEntry::Kind::BlockDevice)
    entry.specialDevice = status.specialDevice;
  if (entry.kind == RecordedEntry::Kind::File && file.readError)
    entry.fault = RecordedEntry::Fault::Read;
  entry.digest = file.digest;
  entry.throughLink = entry.kind != RecordedEntry::Kind::Link && !file.linkTarget.empty();
  if (entry.throughLink) entry.linkTarget = file.linkTarget;
  return entry;
}

void RecordPass::RecordFolder(int parentFd, const char* name, const std::string& path,
                              std::uint32_t parentFileSystem, const LevelStack* descent) {
  RecordedEntry entry;
  entry.kind = RecordedEntry::Kind::Folder;
  entry.fileSystem = parentFileSystem;  // unless its own can be read
  std::string fileSystem;
  int up = -1;
  // A folder the walk met is looked at as itself first: only one reached through a link
  // needs its status asked again, through the link.
  FileStatus status;
  const bool lookedItself = descent && platform_.Stat(parentFd, name, false, &status) == 0;
  const bool throughLink = lookedItself && status.IsLink();
  if (int err = lookedItself && !throughLink ? 0 : platform_.Stat(parentFd, name, true, &status)) {
    entry.fault = RecordedEntry::Fault::Status;
    findings_.Call([this, relative = std::string(Relative(path)), entry, err] {
      sink_.Entry(relative, entry, {}, {}, -1);
      sink_.Unreadable(relative, RecordedEntry::Fault::Status, err);
    });
    return;
  }
  entry.size = status.size;
  entry.mtime = status.mtime;
  entry.mtimeNanoseconds = status.mtimeNanoseconds;
  EntryMetadata metadata;
  ReadEntryMetadata(platform_, parentFd, name, true, status, &metadata);
  AddMetadata(status, metadata, &entry);
  if (throughLink) entry.throughLink = platform_.ReadLink(parentFd, name, &entry.linkTarget) == 0;
  const std::uint32_t own = FileSystemOf(status.device, parentFd, name, &fileSystem);
  entry.fileSystem = own;
  // A folder already on the descent is where a link leads back to: the walk does not enter
  // it, and a run against the manifest must not either.
  const Identity id{status.device, status.inode};
  if (descent && descent->OnDescent(0, id)) {
    for (std::size_t level = descent->Size(); level-- > 0;) {
      const Level& above = descent->At(level);
      if (above.listedKnown && above.listedId == id) {
        up = static_cast<int>(descent->Size() - 1 - level);
        break;
      }
    }
  }
  // Whether it can be listed, if the walk is to list it: a folder that is not walked (an
  // automount point among them) is not opened.
  const bool walked = own == 0 || (!state_.oneFileSystem && !IsPseudoFileSystem(types_[own]));
  int listError = 0;
  if (up < 0 && walked) {
    PlatformListing listing(platform_);
    listError = platform_.OpenListing(parentFd, name, listing.Out());
    if (listError && !IsAbsence(listError)) entry.fault = RecordedEntry::Fault::List;
  }
  findings_.Call([this, relative = std::string(Relative(path)), entry,
                  fileSystem = std::move(fileSystem), up, listError] {
    sink_.Entry(relative, entry, fileSystem, {}, up);
    if (entry.fault == RecordedEntry::Fault::List)
      sink_.Unreadable(relative, RecordedEntry::Fault::List, listError);
  });
}

void RecordPass::Record() {
  RecordFolder(kCurrentFolder, top_.c_str(), top_, 0, nullptr);
  Run(top_, top_);
}

void RecordPass::RecordFile() {
  BatchEntry file;
  ReadFile(state_, kCurrentFolder, top_.c_str(), file, Buffers(0));
  if (Stopped()) return;
  std::string fileSystem;
  const std::uint32_t own =
      file.statuses.firstRead
          ? FileSystemOf(file.statuses.first.device, kCurrentFolder, top_.c_str(), &fileSystem)
          : 0;
  RecordedEntry entry = FileEntry(file, own);
  if (file.statuses.firstRead) AddMetadata(file.statuses.first, file.metadata[0], &entry);
  sink_.Entry("", entry, fileSystem, file.linkTarget, -1);
  if (entry.fault != RecordedEntry::Fault::None) sink_.Unreadable("", entry.fault, file.readError);
  state_.filesCompared.fetch_add(1, std::memory_order_relaxed);
}

int RecordPass::OpenCounterpart(LevelStack& stack, const FileStatus* /*looked*/) {
  // The tree against itself: the counterpart is the folder being listed, which the walk
  // asks whether each folder it meets is there to enter.
  Level& level = stack.Top();
  const auto found = fileSystems_.find(level.listedId.device);
  if (found != fileSystems_.end()) level.pair->fileSystem = found->second;
  const int err = stack.OpenCounterpart(false);
  if (!err) state_.foldersCompared.fetch_add(1, std::memory_order_relaxed);
  return err;
}

void RecordPass::FolderListed(LevelStack& stack, const char* name) {
  if (Stopped()) return;
  Level& level = stack.Top();
  ChildPath path(listedPath_, name);
  RecordFolder(level.Listing().Get().Fd(), name, listedPath_, level.pair->fileSystem, &stack);
}

void RecordPass::CheckAhead(BatchEntry& file, int thread) {
  if (Stopped()) return;
  file.lookup = Lookup::Found;
  ReadFile(state_, file.listedFd, file.name.c_str(), file, Buffers(thread));
}

void RecordPass::SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) {
  ChildPath path(paths.listed, file.name.c_str());
  // The files of a folder lie on its file system.
  RecordedEntry entry = FileEntry(file, pair.fileSystem);
  if (file.statuses.firstRead) AddMetadata(file.statuses.first, file.metadata[0], &entry);
  const std::string_view relative = Relative(paths.listed);
  sink_.Entry(relative, entry, {}, file.linkTarget, -1);
  if (entry.fault != RecordedEntry::Fault::None)
    sink_.Unreadable(std::string(relative), entry.fault, file.readError);
  state_.filesCompared.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void RecordTree(VerifyState& state, WindowPort& port, const std::string& path, RecordSink& sink) {
  state.foldersInError.clear();
  port.NoteStage({RunStage::Record});
  {
    RecordPass pass(state, port, sink, path);
    FileStatus top;
    if (state.platform->Stat(kCurrentFolder, path.c_str(), true, &top) == 0 && !top.IsFolder())
      pass.RecordFile();
    else
      pass.Record();
  }
  port.NoteStage({RunStage::Ended, -1.0, state.abortRequested.load()});
}

}  // namespace kelvara
