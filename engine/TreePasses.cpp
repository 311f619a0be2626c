// The two passes over a pair of folder trees.
//
// The walk streams: each level of the current descent holds one open listing of the folder
// being listed and one reference to its counterpart, and entries are handled one at a time
// in listing order. Everything is looked up relative to those open folders, so trees whose
// paths outgrow PATH_MAX walk like any other; whole paths are built only for the messages.
#include "TreePasses.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "BatchRunner.h"
#include "FileChecks.h"
#include "ResultLog.h"
#include "VerifyState.h"

namespace kelvara {
namespace {

// A folder of one tree: `name` under the open folder `parentFd`, and its whole path.
struct Folder {
  int parentFd;
  const char* name;
  std::string& path;
};

// Appends "/" and a name to a path for the life of the object. A path that already ends
// in "/" (the root) gets no second one.
class ChildPath {
 public:
  ChildPath(std::string& path, const char* name) : path_(path), size_(path.size()) {
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name;
  }
  ~ChildPath() { path_.resize(size_); }
  ChildPath(const ChildPath&) = delete;
  ChildPath& operator=(const ChildPath&) = delete;

 private:
  std::string& path_;
  std::size_t size_;
};

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct Identity {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const Identity&) const = default;
};

// The folders of one tree on the current descent, so that a link (or a bind mount)
// leading back to one of them is not walked again.
class Descent {
 public:
  // Enters the open folder `fd`; false when it is already on the descent (a loop).
  bool Enter(Platform& platform, int fd) {
    FileStatus status;
    if (platform.StatOpen(fd, &status) != 0) return true;  // nothing to compare against
    Identity id{status.device, status.inode};
    for (const Identity& held : folders_)
      if (held == id) return false;
    folders_.push_back(id);
    return true;
  }
  void Leave() { folders_.pop_back(); }

 private:
  std::vector<Identity> folders_;
};

// Leaves a descent on scope exit, if it was entered.
class DescentGuard {
 public:
  explicit DescentGuard(Descent& descent) : descent_(descent) {}
  ~DescentGuard() {
    if (entered_) descent_.Leave();
  }
  bool Enter(Platform& platform, int fd) { return entered_ = descent_.Enter(platform, fd); }
  DescentGuard(const DescentGuard&) = delete;
  DescentGuard& operator=(const DescentGuard&) = delete;

 private:
  Descent& descent_;
  bool entered_ = false;
};

// What a forward call found of its counterpart: how many of the listed names the
// counterpart holds, and a digest of the inode numbers they lead to there. When the
// counterpart's own listing has as many entries with the same digest, every one of its
// entries was among those found, so the reverse call of the pair has nothing to report and
// need not look each entry up on the other side.
struct Matches {
  std::uint64_t count = 0;
  std::uint64_t digest = 0;

  void Add(std::uint64_t inode) {
    std::uint64_t z = inode + 0x9e3779b97f4a7c15u;  // splitmix64's finaliser spreads the bits
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    ++count;
    digest += z ^ (z >> 31);
  }
  bool operator==(const Matches&) const = default;
};

// A file of the folder being listed, gathered in a batch whose look-ups and checks run
// on two threads; the walk reports the results afterwards, in listing order.
struct BatchEntry {
  std::string name;
  bool listedAsRegular = false;  // the listing says a regular file
  bool present = false;          // the counterpart holds the name
  FileStatus otherStatus;        // the counterpart entry's own status, when present
  StatusReading statuses;        // structure pass: the status check's reading
  bool deferred = false;         // data pass: for the worker to compare alone
  bool same = true;              // data pass: the data check's answer
};

class TreeWalk {
 public:
  TreeWalk(VerifyState& state, WindowPort& port)
      : state_(state), port_(port), platform_(*state.platform) {}

  // `expected` (reverse only): what the forward call of the same pair matched, if known.
  // `matched` (forward only): receives what this call matched.
  void Structure(const Folder& listed, const Folder& other, bool reverse,
                 const Matches* expected = nullptr, Matches* matched = nullptr);
  void Data(const Folder& first, const Folder& second);

 private:
  bool Stopped() const { return state_.abortRequested.load(std::memory_order_relaxed); }
  bool IsFolder(int folderFd, const FolderEntry& entry);
  // Whether the counterpart holds `name` (a link counts by itself, whatever its target);
  // if so, `status` is the entry's own status.
  bool Present(int counterpartFd, const char* name, FileStatus* status) {
    return counterpartFd >= 0 && platform_.Stat(counterpartFd, name, false, status) == 0;
  }
  BatchRunner& Runner() {
    if (!runner_) runner_ = std::make_unique<BatchRunner>();
    return *runner_;
  }
  // Looks the batch's names up in the counterpart and reads the statuses of those found.
  void ReadStatuses(int listedFd, int otherFd, std::vector<BatchEntry>& batch);
  // Looks the batch's names up in the second folder and compares the small files found.
  void CompareData(int firstFd, int secondFd, std::vector<BatchEntry>& batch);
  // The data check of one present entry of a batch.
  bool SameData(int firstFd, int secondFd, const BatchEntry& file, DataBuffers& buffers) {
    // The check prints no path, so the name stands in for it.
    return CompareFileData(
        state_, FileRef{firstFd, file.name.c_str(), file.name, nullptr, file.listedAsRegular},
        FileRef{secondFd, file.name.c_str(), file.name, &file.otherStatus}, buffers);
  }
  // Adds a file of the listing to `batch`; true when the batch is full.
  static bool Gather(std::vector<BatchEntry>& batch, const FolderEntry& entry) {
    if (batch.empty()) batch.reserve(BatchRunner::kBatch);
    BatchEntry& file = batch.emplace_back();
    file.name = entry.name;
    file.listedAsRegular = entry.type == DT_REG;
    return batch.size() == BatchRunner::kBatch;
  }
  // Lists the rest of `listing` and tells whether its entries are exactly `expected`.
  // Reports a listing that fails. Stops early on a stop.
  bool ListsExactly(const Folder& listed, FolderListing& listing, const Matches& expected,
                    bool* failed);
  void ReportUnlistable(const std::string& path) {
    ReportFinding(state_, port_, FindingKind::Error, true, path);
  }
  void ReportDataDiffers(std::string& secondFolder, const char* name) {
    ChildPath second(secondFolder, name);
    ReportFinding(state_, port_, FindingKind::Data, false, secondFolder);
  }

  VerifyState& state_;
  WindowPort& port_;
  Platform& platform_;
  Descent descents_[2];  // [0] the first tree, [1] the second
  std::unique_ptr<BatchRunner> runner_;
};

// A folder, or a link to one, is walked; every other entry is a file.
bool TreeWalk::IsFolder(int folderFd, const FolderEntry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  FileStatus status;
  return platform_.Stat(folderFd, entry.name, true, &status) == 0 && status.IsFolder();
}

bool TreeWalk::ListsExactly(const Folder& listed, FolderListing& listing, const Matches& expected,
                            bool* failed) {
  Matches listedHere;
  for (;;) {
    if (Stopped()) return false;
    FolderEntry entry;
    int next = platform_.NextEntry(listing, &entry);
    if (next == 0) return listedHere == expected;
    if (next < 0) {
      ReportUnlistable(listed.path);
      *failed = true;
      return false;
    }
    if (!IsDots(entry.name) && !state_.Excludes(entry.name)) listedHere.Add(entry.inode);
  }
}

void TreeWalk::Structure(const Folder& listed, const Folder& other, bool reverse,
                         const Matches* expected, Matches* matched) {
  if (Stopped()) return;
  PlatformListing listing(platform_);
  if (int err = platform_.OpenListing(listed.parentFd, listed.name, listing.Out())) {
    // A file where a folder was expected, or a folder gone meanwhile, has nothing to list;
    // a folder that is there but cannot be listed must not pass for compared.
    if (err != ENOTDIR && err != ENOENT) ReportUnlistable(listed.path);
    return;
  }
  const int listedFd = listing.Get().Fd();
  DescentGuard listedDescent(descents_[reverse ? 1 : 0]);
  if (!listedDescent.Enter(platform_, listedFd)) return;

  if (expected) {
    bool failed = false;
    if (ListsExactly(listed, listing.Get(), *expected, &failed) || failed || Stopped()) return;
    platform_.RewindListing(listing.Get());
  }

  PlatformFd counterpart(platform_);
  platform_.OpenFolderReference(other.parentFd, other.name, counterpart.Out());
  const int otherFd = counterpart.Get();
  DescentGuard otherDescent(descents_[reverse ? 0 : 1]);
  if (!reverse && otherFd >= 0) otherDescent.Enter(platform_, otherFd);

  // Forward, the files of the folder gather in a batch; a folder first finishes the batch
  // before it, so that findings keep listing order.
  std::vector<BatchEntry> batch;
  auto finishBatch = [&] {
    if (batch.empty()) return;
    ReadStatuses(listedFd, otherFd, batch);
    for (const BatchEntry& file : batch) {
      // After a stop the walk reports nothing more, as it would have passed over the rest.
      if (Stopped()) break;
      ChildPath listedChild(listed.path, file.name.c_str());
      ChildPath otherChild(other.path, file.name.c_str());
      if (!file.present) {
        ReportFinding(state_, port_, FindingKind::Missing, false, other.path);
        continue;
      }
      if (matched) matched->Add(file.otherStatus.inode);
      ReportFileStatus(state_, port_, listed.path, other.path, file.statuses);
    }
    batch.clear();
  };

  for (;;) {
    if (Stopped()) return;
    FolderEntry entry;
    int next = platform_.NextEntry(listing.Get(), &entry);
    if (next == 0) break;
    if (next < 0) {
      finishBatch();
      if (!Stopped()) ReportUnlistable(listed.path);
      return;
    }
    if (IsDots(entry.name) || state_.Excludes(entry.name)) continue;
    bool folder = false;
    if (!reverse) {
      folder = IsFolder(listedFd, entry);
      if (!folder) {
        if (Gather(batch, entry)) finishBatch();
        continue;
      }
      finishBatch();
    }
    FileStatus otherStatus;
    bool present = Present(otherFd, entry.name, &otherStatus);
    if (reverse) {
      if (present) continue;
      folder = IsFolder(listedFd, entry);  // only the message asks
    }
    ChildPath listedChild(listed.path, entry.name);
    ChildPath otherChild(other.path, entry.name);
    if (!present) {
      // The path printed always lies in the second tree.
      const std::string& inSecondTree = reverse ? listed.path : other.path;
      if (folder)
        ReportFinding(state_, port_, reverse ? FindingKind::Extra : FindingKind::Missing, true,
                      inSecondTree);
      else
        ReportFinding(state_, port_, FindingKind::Extra, false, inSecondTree);
      continue;
    }
    if (matched) matched->Add(otherStatus.inode);
    Folder listedEntry{listedFd, entry.name, listed.path};
    Folder otherEntry{otherFd, entry.name, other.path};
    Matches matchedBelow;
    Structure(listedEntry, otherEntry, false, nullptr, &matchedBelow);
    Structure(otherEntry, listedEntry, true, &matchedBelow);
  }
  finishBatch();
}

void TreeWalk::ReadStatuses(int listedFd, int otherFd, std::vector<BatchEntry>& batch) {
  Runner().Run(batch.size(), [&](std::size_t i, DataBuffers&) {
    if (Stopped()) return;
    BatchEntry& file = batch[i];
    file.present = Present(otherFd, file.name.c_str(), &file.otherStatus);
    if (!file.present) return;
    // The checks print no path, so the name stands in for it.
    file.statuses =
        ReadFileStatuses(platform_, FileRef{listedFd, file.name.c_str(), file.name},
                         FileRef{otherFd, file.name.c_str(), file.name, &file.otherStatus});
  });
}

void TreeWalk::CompareData(int firstFd, int secondFd, std::vector<BatchEntry>& batch) {
  Runner().Run(batch.size(), [&](std::size_t i, DataBuffers& buffers) {
    if (Stopped()) return;
    BatchEntry& file = batch[i];
    file.present = Present(secondFd, file.name.c_str(), &file.otherStatus);
    if (!file.present) return;
    const FileStatus& status = file.otherStatus;
    file.deferred =
        !status.IsRegular() || status.size > static_cast<std::int64_t>(DataBuffers::kChunk);
    if (!file.deferred) file.same = SameData(firstFd, secondFd, file, buffers);
  });
}

void TreeWalk::Data(const Folder& first, const Folder& second) {
  if (Stopped()) return;
  PlatformListing listing(platform_);
  // The structure pass has already reported what cannot be listed.
  if (platform_.OpenListing(first.parentFd, first.name, listing.Out()) != 0) return;
  const int firstFd = listing.Get().Fd();
  DescentGuard descent(descents_[0]);
  if (!descent.Enter(platform_, firstFd)) return;

  PlatformFd counterpart(platform_);
  platform_.OpenFolderReference(second.parentFd, second.name, counterpart.Out());
  const int secondFd = counterpart.Get();

  // The files of the folder gather in a batch; a folder first finishes the batch before
  // it, so that findings keep listing order.
  std::vector<BatchEntry> batch;
  auto finishBatch = [&] {
    if (batch.empty()) return;
    CompareData(firstFd, secondFd, batch);
    for (BatchEntry& file : batch) {
      // After a stop the walk reports nothing more, as it would have passed over the rest.
      if (Stopped()) break;
      if (!file.present) continue;
      // Large files one at a time, so that two long streams never compete for one disk.
      if (file.deferred) file.same = SameData(firstFd, secondFd, file, Runner().WorkerBuffers());
      if (!file.same) ReportDataDiffers(second.path, file.name.c_str());
    }
    batch.clear();
  };

  for (;;) {
    if (Stopped()) return;
    FolderEntry entry;
    if (platform_.NextEntry(listing.Get(), &entry) <= 0) break;
    if (IsDots(entry.name) || state_.Excludes(entry.name)) continue;
    if (!IsFolder(firstFd, entry)) {
      if (Gather(batch, entry)) finishBatch();
      continue;
    }
    finishBatch();
    FileStatus secondStatus;
    if (!Present(secondFd, entry.name, &secondStatus)) continue;
    ChildPath firstChild(first.path, entry.name);
    ChildPath secondChild(second.path, entry.name);
    Data(Folder{firstFd, entry.name, first.path}, Folder{secondFd, entry.name, second.path});
  }
  finishBatch();
}

}  // namespace

void CompareTree(VerifyState& state, WindowPort& port, const std::string& path1,
                 const std::string& path2, bool reverse) {
  std::string listedPath = path1, otherPath = path2;
  TreeWalk(state, port)
      .Structure(Folder{kCurrentFolder, path1.c_str(), listedPath},
                 Folder{kCurrentFolder, path2.c_str(), otherPath}, reverse);
}

void CompareTreeData(VerifyState& state, WindowPort& port, const std::string& path1,
                     const std::string& path2) {
  std::string firstPath = path1, secondPath = path2;
  TreeWalk(state, port)
      .Data(Folder{kCurrentFolder, path1.c_str(), firstPath},
            Folder{kCurrentFolder, path2.c_str(), secondPath});
}

}  // namespace kelvara
