// The two passes over a pair of folder trees.
//
// The walk streams: each level of the current descent holds the listing of the folder being
// listed and a reference to its counterpart, and entries are handled one at a time in listing
// order. Everything is looked up relative to those open folders, so trees whose paths outgrow
// PATH_MAX walk like any other; whole paths are built only for the messages.
//
// The descent is a stack of levels on the heap rather than of calls, so a tree tens of
// thousands of levels deep needs no more stack than a flat one; and only the deepest levels
// keep their descriptors, within a budget drawn from the process's limit. A level beyond the
// budget is closed; when the walk climbs back to it, it is reopened through ".." of the level
// below (or name by name from the top when ".." leads elsewhere, as after a link), checked to
// be the same folder, and listed on from the entry where it stopped.
//
// A folder on a kernel's pseudo file system (proc, sysfs and the like) is compared as an entry
// but not walked, on either side, unless its tree's top lies on that same file system; nor,
// with one file system, a folder on any other device than its tree's top. Each side is
// judged by the device of the folder itself, through a link.
//
// A lookup or an opening that fails for another reason than the entry's absence (ENOENT,
// ENOTDIR) says nothing about absence: the folder is reported once as one that cannot be
// listed, and none of its entries is reported as MISSING or EXTRA.
#include "TreePasses.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FileChecks.h"
#include "FileSystems.h"
#include "FolderIndex.h"
#include "ResultLog.h"
#include "VerifyState.h"
#include "WorkAhead.h"

namespace kelvara {
namespace {

// Appends "/" and a name to a path; returns the size to cut it back to. A path that already
// ends in "/" (the root) gets no second one.
std::size_t Append(std::string& path, const char* name) {
  std::size_t size = path.size();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return size;
}

// Appends a name to a path for the life of the object.
class ChildPath {
 public:
  ChildPath(std::string& path, const char* name) : path_(path), size_(Append(path, name)) {}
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

// The errors that say an entry is not there; any other failure says nothing of absence.
bool IsAbsence(int err) {
  return err == ENOENT || err == ENOTDIR;
}

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

struct IdentityHash {
  std::size_t operator()(const Identity& id) const { return id.inode * 31 + id.device; }
};

// What a lookup in the counterpart found.
enum class Lookup { Found, Absent, Failed };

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

// Structure pass: a folder pair as its findings see it; they may come after the walk has
// left it (see Pending).
struct FolderPair {
  FolderPair(std::string listed, std::string other)
      : listedPath(std::move(listed)), otherPath(std::move(other)) {}
  std::string listedPath, otherPath;
  Matches matched;  // structure pass: what the counterpart holds of the listing
  // Data pass: the counterpart's listing once read (see TreeWalk::IndexCounterpart).
  enum class Index { Unread, Read, None } indexState = Index::Unread;
  FolderIndex index;
  std::size_t indexBytes = 0;  // what `index` took of the walk's budget
};

// One folder pair of the current descent.
struct Level {
  explicit Level(Platform& platform)
      : listing(platform), counterpartListing(platform), counterpart(platform) {}

  // The counterpart's descriptor for lookups beneath it, or -1.
  int CounterpartFd() {
    return counterpartListing.Get().fd >= 0 ? counterpartListing.Get().fd : counterpart.Get();
  }
  void CloseCounterpart() {
    counterpartListing.Reset();
    counterpart.Reset();
  }

  std::string name;         // under the level above; unused at the top
  PlatformListing listing;  // the folder being listed; closed beyond the budget
  // The same folder in the other tree, opened for listing as well as for lookups, so that
  // the pair's reverse call lists it without opening it again; or, where it may only be
  // searched (or was reopened as a reference), the reference alone. Both closed beyond the
  // budget, or when absent.
  PlatformListing counterpartListing;
  PlatformFd counterpart;
  bool hasCounterpart = false;  // a counterpart was opened (it may be closed now)
  bool otherLoop = false;       // the counterpart was on the other tree's descent already
  bool open = true;             // false while closed beyond the budget
  std::uint64_t listed = 0;     // entries listed so far, to list on after a reopening
  Identity listedId, otherId;   // which folders they are, to check a reopening
  bool listedKnown = false, otherKnown = false;
  bool listedOnDescent = false, otherOnDescent = false;
  std::size_t listedPathSize = 0, otherPathSize = 0;  // the paths before this level's name
  std::shared_ptr<FolderPair> pair;                   // the pair as its findings see it
  bool ended = false;                                 // nothing more to list here
  // Data pass: the counterpart's device when known.
  std::uint64_t otherDevice = 0;
  bool otherDeviceKnown = false;
};

// The descriptors of a level just popped, handed to the pair's reverse call, with what the
// forward call learnt of the counterpart.
struct PoppedLevel {
  explicit PoppedLevel(Platform& platform)
      : listing(platform), counterpartListing(platform), counterpart(platform) {}
  PlatformListing listing;
  PlatformListing counterpartListing;
  PlatformFd counterpart;
  bool hasCounterpart = false;
  bool otherChecked = false;  // whether the counterpart's place on the descent was checked
  bool otherLoop = false;
};

// The levels of the current descent, deepest last, and the folders on it in each tree, so
// that a link (or a bind mount) leading back to one of them is not walked again. Tree 0 is
// the listed tree of the pass, tree 1 the other.
class LevelStack {
 public:
  LevelStack(Platform& platform, const std::string& listedTop, const std::string& otherTop)
      : platform_(platform), tops_{listedTop, otherTop} {
    // Half the limit stays for the rest of the process; each level holds two descriptors,
    // and a level's listing buffer costs memory, so the deepest 128 at most stay open.
    long levels = (platform.DescriptorLimit() / 2 - 16) / 2;
    budget_ = static_cast<std::size_t>(std::clamp(levels, 2L, 128L));
  }

  bool Empty() const { return levels_.empty(); }
  std::size_t Size() const { return levels_.size(); }
  std::size_t Budget() const { return budget_; }
  // Whether entering a folder may close a level beyond the budget, or popping one reopen
  // the level above.
  bool Deep() const { return levels_.size() + 1 > budget_ || firstOpen_ > 0; }
  Level& Top() { return levels_.back(); }
  Level& At(std::size_t index) { return levels_[index]; }

  // Whether the folder of tree `tree` is on the descent.
  bool OnDescent(int tree, const Identity& id) const { return onDescent_[tree].contains(id); }
  // Whether the folder open as `fd` is one of the other tree's on the descent, so that
  // walking it would loop; *known says whether its status could be read to tell.
  bool LeadsBack(int fd, bool* known = nullptr) const {
    FileStatus status;
    const bool read = platform_.StatOpen(fd, &status) == 0;
    if (known) *known = read;
    return read && OnDescent(1, Identity{status.device, status.inode});
  }

  // Opens the listing of `name` under the deepest level (the listed top when empty) and
  // pushes a level for it. Returns 0, an errno value from the opening, or -1 when the folder
  // is already on the descent (a loop), in which case nothing is pushed.
  int Push(const char* name) {
    const int parentFd = levels_.empty() ? kCurrentFolder : levels_.back().listing.Get().Fd();
    const char* openName = levels_.empty() ? tops_[0].c_str() : name;
    Level& level = levels_.emplace_back(platform_);
    if (int err = platform_.OpenListing(parentFd, openName, level.listing.Out())) {
      levels_.pop_back();
      return err;
    }
    if (levels_.size() > 1) level.name = name;
    FileStatus status;
    if (platform_.StatOpen(level.listing.Get().Fd(), &status) == 0) {
      level.listedId = {status.device, status.inode};
      level.listedKnown = true;
      if (onDescent_[0].contains(level.listedId)) {
        levels_.pop_back();
        return -1;
      }
      onDescent_[0].insert(level.listedId);
      level.listedOnDescent = true;
    }
    return 0;
  }

  // Opens the deepest level's counterpart: `name` under the counterpart of the level above
  // (the other top for the first level). Returns 0 or an errno value. With `onDescent`, the
  // counterpart also joins the descent of the other tree; `looked`, the status that the
  // lookup of the name just gave, stands for the folder's own unless it is a link's.
  int OpenCounterpart(bool onDescent, const FileStatus* looked = nullptr) {
    Level& level = levels_.back();
    int parentFd = kCurrentFolder;
    const char* name = tops_[1].c_str();
    if (levels_.size() > 1) {
      parentFd = levels_[levels_.size() - 2].CounterpartFd();
      name = level.name.c_str();
    }
    // A folder that cannot be opened for listing may still be searched.
    int err = platform_.OpenListing(parentFd, name, level.counterpartListing.Out());
    if (err && !IsAbsence(err))
      err = platform_.OpenFolderReference(parentFd, name, level.counterpart.Out());
    if (err) {
      KeepWithinBudget();
      return err;
    }
    level.hasCounterpart = true;
    if (onDescent) {
      FileStatus status;
      bool known = looked && looked->IsFolder();
      if (known)
        status = *looked;
      else
        known = platform_.StatOpen(level.CounterpartFd(), &status) == 0;
      if (known) {
        level.otherId = {status.device, status.inode};
        level.otherKnown = true;
        level.otherOnDescent = onDescent_[1].insert(level.otherId).second;
        level.otherLoop = !level.otherOnDescent;
      }
    }
    KeepWithinBudget();
    return 0;
  }

  // Pops the deepest level. The level above, if closed beyond the budget, is reopened first,
  // while the one below still holds the way to it; false when that failed (the level above
  // is then marked ended and closed). With `popped`, the level's descriptors go there.
  bool Pop(PoppedLevel* popped = nullptr) {
    bool reopened = true;
    if (levels_.size() > 1 && !levels_[levels_.size() - 2].open)
      reopened = Reopen(levels_.size() - 2);
    Level& level = levels_.back();
    if (popped) {
      std::swap(*popped->listing.Out(), *level.listing.Out());
      std::swap(*popped->counterpartListing.Out(), *level.counterpartListing.Out());
      std::swap(*popped->counterpart.Out(), *level.counterpart.Out());
      popped->hasCounterpart = level.hasCounterpart;
      popped->otherChecked = level.otherOnDescent || level.otherLoop;
      popped->otherLoop = level.otherLoop;
    }
    if (level.listedOnDescent) onDescent_[0].erase(level.listedId);
    if (level.otherOnDescent) onDescent_[1].erase(level.otherId);
    levels_.pop_back();
    firstOpen_ = std::min(firstOpen_, levels_.size());
    return reopened;
  }

 private:
  // Closes the oldest open levels until the open ones fit the budget. Their identities are
  // read now if not yet known, to check their reopening.
  void KeepWithinBudget() {
    while (levels_.size() - firstOpen_ > budget_) {
      Level& level = levels_[firstOpen_++];
      FileStatus status;
      if (!level.listedKnown && platform_.StatOpen(level.listing.Get().Fd(), &status) == 0) {
        level.listedId = {status.device, status.inode};
        level.listedKnown = true;
      }
      if (level.hasCounterpart && !level.otherKnown &&
          platform_.StatOpen(level.CounterpartFd(), &status) == 0) {
        level.otherId = {status.device, status.inode};
        level.otherKnown = true;
      }
      level.listing.Reset();
      level.CloseCounterpart();
      level.open = false;
    }
  }

  bool IsSame(int fd, const Identity& id) {
    FileStatus status;
    return platform_.StatOpen(fd, &status) == 0 && Identity{status.device, status.inode} == id;
  }

  // Opens a reference to the folder of level `index` in tree `tree` name by name from the top.
  int OpenFromTop(int tree, std::size_t index, PlatformFd* out) {
    PlatformFd current(platform_);
    if (int err = platform_.OpenFolderReference(kCurrentFolder, tops_[tree].c_str(), current.Out()))
      return err;
    for (std::size_t i = 1; i <= index; ++i) {
      PlatformFd next(platform_);
      if (int err =
              platform_.OpenFolderReference(current.Get(), levels_[i].name.c_str(), next.Out()))
        return err;
      std::swap(*current.Out(), *next.Out());
    }
    std::swap(*out->Out(), *current.Out());
    return 0;
  }

  // Reopens level `index` from the level below it, which is open.
  bool Reopen(std::size_t index) {
    Level& level = levels_[index];
    Level& below = levels_[index + 1];
    level.ended = true;  // unless the reopening succeeds
    if (!level.listedKnown || (level.hasCounterpart && !level.otherKnown)) return false;

    // The listed side: ".." of the folder below, or the way from the top.
    if (platform_.OpenListing(below.listing.Get().Fd(), "..", level.listing.Out()) != 0 ||
        !IsSame(level.listing.Get().Fd(), level.listedId)) {
      level.listing.Reset();
      PlatformFd reference(platform_);
      if (OpenFromTop(0, index, &reference) != 0 ||
          platform_.OpenListing(reference.Get(), ".", level.listing.Out()) != 0 ||
          !IsSame(level.listing.Get().Fd(), level.listedId))
        return false;
    }
    // On from the entry where the listing stopped.
    for (std::uint64_t i = 0; i < level.listed; ++i) {
      FolderEntry entry;
      if (platform_.NextEntry(level.listing.Get(), &entry) <= 0) return false;
    }
    if (level.hasCounterpart) {
      if (!below.hasCounterpart ||
          platform_.OpenFolderReference(below.CounterpartFd(), "..", level.counterpart.Out()) !=
              0 ||
          !IsSame(level.CounterpartFd(), level.otherId)) {
        level.counterpart.Reset();
        if (OpenFromTop(1, index, &level.counterpart) != 0 ||
            !IsSame(level.CounterpartFd(), level.otherId))
          return false;
      }
    }
    level.open = true;
    level.ended = false;
    firstOpen_ = index;
    return true;
  }

  Platform& platform_;
  std::string tops_[2];
  std::deque<Level> levels_;
  std::unordered_set<Identity, IdentityHash> onDescent_[2];
  std::size_t firstOpen_ = 0;  // levels below this index are closed
  std::size_t budget_ = 2;     // levels that may be open at once
};

// A file of the folder being listed, gathered in a batch whose look-ups and checks run
// on two threads; the walk reports the results afterwards, in listing order.
struct BatchEntry {
  std::string name;
  bool listedAsRegular = false;   // the listing says a regular file
  bool listedStatusRead = false;  // the walk read its status through it, in listedStatus
  FileStatus listedStatus;
  Lookup lookup = Lookup::Absent;      // what the counterpart holds under the name
  FileStatus otherStatus;              // the counterpart entry's own status, when found
  StatusReading statuses;              // structure pass: the status check's reading
  bool deferred = false;               // data pass: for the worker to compare alone
  bool same = true;                    // data pass: the data check's answer
  std::int64_t firstDifference = -1;   // data pass: where the contents first differ
  int listedFd = -1, otherFd = -1;     // the folders of the entry's pair
  const FolderIndex* index = nullptr;  // data pass: the counterpart's listing, when read
};

// What the walk has left for its findings, in walk order. Files wait for their checks, which
// run for many folders at once; a finding of the walk waits for the files before it; a
// folder pair's end waits for its files, and then (structure pass) makes the pair's reverse
// call with the descriptors that the walk has handed over, or (data pass) closes them.
struct Pending {
  enum class Kind { Files, Finding, End };
  explicit Pending(Kind kind) : kind(kind) {}
  Kind kind;
  std::shared_ptr<FolderPair> pair;          // Files, End
  std::uint64_t first = 0, count = 0;        // Files: their numbers in TreeWalk::files_
  FindingKind finding = FindingKind::Error;  // Finding; Error: a folder that cannot be listed
  bool folder = false;
  std::string path;
  // End: the pair's name, the level the walk popped, and the folders above it.
  std::string name;
  std::unique_ptr<PoppedLevel> popped;
  int listedParent = -1, otherParent = -1;
};

class TreeWalk {
 public:
  TreeWalk(VerifyState& state, WindowPort& port)
      : state_(state), port_(port), platform_(*state.platform) {}

  // A forward pass from the tops: the structure pass, with the reverse call of every common
  // folder below them, or the data pass.
  void Pass(const std::string& path1, const std::string& path2, bool data);
  // A reverse call: lists `listedName` under `listedParent` (of the second tree) and reports
  // what the other folder lacks. `expected`: what the forward call of the pair matched.
  // `popped`: the pair's level just left by the forward call, whose open descriptors serve
  // instead of opening the two folders again.
  void Reverse(int listedParent, const char* listedName, std::string& listedPath, int otherParent,
               const char* otherName, std::string& otherPath, const Matches* expected,
               const LevelStack* forward, PoppedLevel* popped = nullptr);

 private:
  bool Stopped() const { return state_.abortRequested.load(std::memory_order_relaxed); }
  // The two forward walks, their findings queued.
  void Walk(LevelStack& stack);
  void WalkData(LevelStack& stack);
  // Pops the deepest level, which is done; its end follows its files.
  void EndLevel(LevelStack& stack);
  // With `followed`, the status read through a link (or of an entry of unknown type) goes
  // there, and *read says whether one was.
  bool IsFolder(int folderFd, const FolderEntry& entry, FileStatus* followed = nullptr,
                bool* read = nullptr);
  // Whether the counterpart holds `name` (a link counts by itself, whatever its target);
  // if so, `status` is the entry's own status.
  Lookup Look(int counterpartFd, const char* name, FileStatus* status) {
    if (counterpartFd < 0) return Lookup::Absent;
    int err = platform_.Stat(counterpartFd, name, false, status);
    return err == 0 ? Lookup::Found : IsAbsence(err) ? Lookup::Absent : Lookup::Failed;
  }
  // The comparison buffers of the worker (0) or the helper (1), made at their first use.
  DataBuffers& Buffers(int thread) {
    if (!buffers_[thread]) buffers_[thread] = std::make_unique<DataBuffers>();
    return *buffers_[thread];
  }
  // Looks a file's name up in its counterpart and reads the statuses if found.
  void ReadStatuses(BatchEntry& file);
  // Looks a file's name up in the second folder and compares the pair if small.
  void CompareData(BatchEntry& file, DataBuffers& buffers);
  // The data check of one present entry of a batch.
  bool SameData(BatchEntry& file, DataBuffers& buffers) {
    // The check prints no path, so the name stands in for it.
    return CompareFileData(
        state_,
        FileRef{file.listedFd, file.name.c_str(), file.name,
                file.listedStatusRead ? &file.listedStatus : nullptr, file.listedAsRegular},
        FileRef{file.otherFd, file.name.c_str(), file.name, &file.otherStatus}, buffers,
        &file.firstDifference);
  }
  // Reports the data finding of a pair whose data check said they differ.
  void ReportDataFinding(const BatchEntry& file, std::string_view path) {
    ReportFinding(state_, port_,
                  DataFinding(state_, path, file.firstDifference,
                              FileRef{file.listedFd, file.name.c_str(), file.name},
                              FileRef{file.otherFd, file.name.c_str(), file.name}));
  }
  // Data pass: reads the counterpart's listing of `level` into its pair's index, once, when
  // that spares status reads: on file systems where a short read is a file's end, within the
  // walk's index budget. True when the index may be used.
  bool IndexCounterpart(Level& level);
  // Whether reads of regular files on `device` end short only at a file's end.
  bool ReadsWhole(std::uint64_t device);
  // Numbers a file of the listing into the batch, the files numbered since the last batch
  // was queued; true when the batch is full. `followed`: the status just read through the
  // entry, if any.
  bool Gather(const FolderEntry& entry, const FileStatus* followed);
  // Forward: the batch of `level` waits for its checks and findings.
  void QueueBatch(Level& level);
  // Hands the level just ended, popped into `end`, to its end, which comes after its files.
  void QueueEnd(LevelStack& stack, Pending&& end);
  // The file numbered `number`, and the runner of the checks.
  BatchEntry& File(std::uint64_t number) { return files_[number & (kFilesAhead - 1)]; }
  WorkAhead& Ahead();
  // Reports what waits, in walk order, as far as the checks are done; with `all`, does or
  // waits for the rest first. The pairs ended are settled on the way.
  void Settle(bool all);
  void Settle(Pending& item);
  // Whether the checks of `item`'s files are done; with `wait`, does or waits until so.
  bool Ready(const Pending& item, bool wait);
  // Takes the worker's share of the readings and settles what it may; waits when what waits
  // has grown to its bounds: ended pairs' descriptors within the descent's budget.
  void Advance(const LevelStack& stack) {
    if (ahead_) ahead_->Share(kShareAbove);
    Settle(pending_.size() >= kPendingAtMost ||
           pendingEnds_ >= std::max<std::size_t>(1, stack.Budget() / 2));
  }
  // How the deepest level goes on, for both forward passes.
  enum class Next { Folder, End, Stopped };
  // Reads `level` on to its next folder. The files before it gather in the batch, which is
  // queued whenever it fills and before the folder or the end, so that findings keep
  // listing order. Folder: `entry` is the folder. End: the level is done (a listing that
  // failed has been reported). Stopped: a stop came.
  Next NextFolder(Level& level, FolderEntry* entry);
  // Lists the rest of `listing` and tells whether its entries are exactly `expected`.
  // Reports a listing that fails. Stops early on a stop.
  bool ListsExactly(const std::string& path, FolderListing& listing, const Matches& expected,
                    bool* failed);
  // Reports a finding, or queues it behind what waits in the structure pass.
  void Report(FindingKind kind, bool folder, const std::string& path) {
    if (!queueing_) {
      ReportFinding(state_, port_, kind, folder, path);
      return;
    }
    Pending& item = pending_.emplace_back(Pending::Kind::Finding);
    item.finding = kind;
    item.folder = folder;
    item.path = path;
  }
  // Reports a folder that cannot be listed or searched, once in a run.
  void ReportUnlistable(const std::string& path) {
    if (queueing_)
      Report(FindingKind::Error, true, path);
    else if (state_.foldersInError.insert(path).second)
      ReportFinding(state_, port_, FindingKind::Error, true, path);
  }
  bool Reported(const std::string& path) const { return state_.foldersInError.contains(path); }
  // Enters the pair `name` under the deepest level, whose paths already end in it. False
  // when it is not walked: nothing to list, a loop or a failure (reported).
  bool EnterStructure(LevelStack& stack, const char* name, const FileStatus* looked);
  bool EnterData(LevelStack& stack, const char* name, const FileStatus* otherStatus);
  // Whether the folder `name` of the deepest level, found in the counterpart with the
  // status `otherEntry` (the entry's own), is walked (see the top of this file).
  bool Walks(Level& level, const char* name, const FileStatus& otherEntry);
  // Whether a folder of tree `tree` (0: the listed one) on `device` may be walked.
  bool WalksDevice(int tree, std::uint64_t device);

  VerifyState& state_;
  WindowPort& port_;
  Platform& platform_;
  std::string listedPath_, otherPath_;  // the deepest level's paths
  std::uint64_t topDevices_[2] = {};    // the devices of the two top folders
  std::unique_ptr<DataBuffers> buffers_[2];
  // What waits for its findings (see Pending) and how many ended pairs among it; the files
  // whose checks run ahead, by number: those numbered, the first of the batch not yet
  // queued, and those settled; whether findings queue; the pair whose lookups failed, when
  // the findings after that failure until the pair's end are being passed over; which pass
  // this is.
  static constexpr std::size_t kPendingAtMost = 1024;
  static constexpr std::uint64_t kFilesAhead = 1024;  // a power of two
  static constexpr std::uint64_t kShareAbove = 256;   // the worker checks beyond this many
  static constexpr std::uint64_t kBatch = 64;         // files at most in a batch
  std::deque<Pending> pending_;
  std::size_t pendingEnds_ = 0;
  std::vector<BatchEntry> files_;
  std::uint64_t filesNumbered_ = 0, batchFirst_ = 0, filesSettled_ = 0;
  bool queueing_ = false;
  std::shared_ptr<FolderPair> cutting_;
  bool dataPass_ = false;
  // The counterpart indexes of the data pass, all levels together, stay within this.
  static constexpr std::size_t kIndexBudget = 4 * 1024 * 1024;
  std::size_t indexBytes_ = 0;
  std::unique_ptr<WorkAhead> ahead_;  // last: its helper ends before anything it uses
};

// A folder, or a link to one, is walked; every other entry is a file.
bool TreeWalk::IsFolder(int folderFd, const FolderEntry& entry, FileStatus* followed, bool* read) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  FileStatus status;
  const bool statusRead = platform_.Stat(folderFd, entry.name, true, &status) == 0;
  if (followed && statusRead) {
    *followed = status;
    *read = true;
  }
  return statusRead && status.IsFolder();
}

bool TreeWalk::ListsExactly(const std::string& path, FolderListing& listing,
                            const Matches& expected, bool* failed) {
  Matches listedHere;
  for (;;) {
    if (Stopped()) return false;
    FolderEntry entry;
    int next = platform_.NextEntry(listing, &entry);
    if (next == 0) return listedHere == expected;
    if (next < 0) {
      ReportUnlistable(path);
      *failed = true;
      return false;
    }
    if (!IsDots(entry.name) && !state_.Excludes(entry.name)) listedHere.Add(entry.inode);
  }
}

bool TreeWalk::EnterStructure(LevelStack& stack, const char* name, const FileStatus* looked) {
  if (int err = stack.Push(name)) {
    // A file where a folder was expected, or a folder gone meanwhile, has nothing to list;
    // a folder that is there but cannot be listed must not pass for compared.
    if (err > 0 && !IsAbsence(err)) ReportUnlistable(listedPath_);
    return false;
  }
  Level& level = stack.Top();
  level.pair = std::make_shared<FolderPair>(listedPath_, otherPath_);
  int err = stack.OpenCounterpart(true, looked);
  if (err && !IsAbsence(err)) {
    ReportUnlistable(otherPath_);
    level.ended = true;
  }
  if (!err) state_.foldersCompared.fetch_add(1, std::memory_order_relaxed);
  return true;
}

WorkAhead& TreeWalk::Ahead() {
  if (!ahead_) {
    files_.resize(kFilesAhead);
    ahead_ = std::make_unique<WorkAhead>(
        [this](std::uint64_t number, int thread) {
          if (dataPass_)
            CompareData(File(number), Buffers(thread));
          else
            ReadStatuses(File(number));
        },
        kFilesAhead);
  }
  return *ahead_;
}

bool TreeWalk::Gather(const FolderEntry& entry, const FileStatus* followed) {
  Ahead();
  // The ring is full of files waiting: the queued ones are settled, which frees all but
  // the batch's own places.
  if (filesNumbered_ - filesSettled_ == kFilesAhead) Settle(true);
  BatchEntry& file = File(filesNumbered_++);
  file = BatchEntry{};
  file.name = entry.name;
  file.listedAsRegular = entry.type == DT_REG;
  if (followed) {
    file.listedStatus = *followed;
    file.listedStatusRead = true;
  }
  return filesNumbered_ - batchFirst_ == kBatch;
}

void TreeWalk::QueueBatch(Level& level) {
  if (filesNumbered_ == batchFirst_) return;
  const FolderIndex* index = dataPass_ && IndexCounterpart(level) ? &level.pair->index : nullptr;
  Pending& item = pending_.emplace_back(Pending::Kind::Files);
  item.pair = level.pair;
  item.first = batchFirst_;
  item.count = filesNumbered_ - batchFirst_;
  const int listedFd = level.listing.Get().Fd(), otherFd = level.CounterpartFd();
  for (std::uint64_t number = batchFirst_; number < filesNumbered_; ++number) {
    BatchEntry& file = File(number);
    file.listedFd = listedFd;
    file.otherFd = otherFd;
    file.index = index;
  }
  batchFirst_ = filesNumbered_;
  ahead_->Publish(filesNumbered_);
}

void TreeWalk::QueueEnd(LevelStack& stack, Pending&& end) {
  PoppedLevel& popped = *end.popped;
  // The level's listing is done with; only its descriptor serves the end.
  popped.listing.Get().ReleaseBuffer();
  if (!dataPass_) {
    // Whether the counterpart leads back to a folder of the descent, unless the forward
    // call knew: the descent is this one, not the one at the settling.
    const int counterpartFd = popped.counterpartListing.Get().fd >= 0
                                  ? popped.counterpartListing.Get().fd
                                  : popped.counterpart.Get();
    if (!popped.otherChecked && counterpartFd >= 0)
      popped.otherLoop = stack.LeadsBack(counterpartFd, &popped.otherChecked);
  }
  Level& parent = stack.Top();
  end.listedParent = parent.listing.Get().Fd();
  end.otherParent = parent.CounterpartFd();
  pending_.push_back(std::move(end));
  ++pendingEnds_;
}

bool TreeWalk::Ready(const Pending& item, bool wait) {
  if (item.kind != Pending::Kind::Files) return true;
  for (std::uint64_t number = item.first; number < item.first + item.count; ++number) {
    if (wait)
      ahead_->Finish(number);
    else if (!ahead_->Done(number))
      return false;
  }
  return true;
}

void TreeWalk::Settle(bool all) {
  queueing_ = false;
  while (!pending_.empty() && Ready(pending_.front(), all)) {
    Pending& item = pending_.front();
    if (item.kind == Pending::Kind::Files) filesSettled_ = item.first + item.count;
    if (item.kind == Pending::Kind::End) {
      --pendingEnds_;
      indexBytes_ -= item.pair->indexBytes;
    }
    // After a stop the walk reports nothing more, as it would have passed over the rest.
    if (!Stopped()) Settle(item);
    pending_.pop_front();
  }
  queueing_ = true;
}

void TreeWalk::Settle(Pending& item) {
  // A pair whose lookups failed is listed no further: nothing found after the failure
  // counts, down to the pair's end.
  if (cutting_ && !(item.kind == Pending::Kind::End && item.pair == cutting_)) return;
  cutting_.reset();
  switch (item.kind) {
    case Pending::Kind::Files: {
      FolderPair& pair = *item.pair;
      for (std::uint64_t number = item.first; number < item.first + item.count; ++number) {
        if (Stopped()) return;
        BatchEntry& file = File(number);
        if (file.lookup == Lookup::Failed) {
          ReportUnlistable(pair.otherPath);
          cutting_ = item.pair;
          return;
        }
        if (dataPass_) {
          if (file.lookup == Lookup::Absent) continue;
          // Large files one at a time on the worker, so that two long streams never compete
          // for one disk.
          if (file.deferred) file.same = SameData(file, Buffers(0));
          if (file.same) continue;
          ChildPath otherChild(pair.otherPath, file.name.c_str());
          ReportDataFinding(file, pair.otherPath);
          continue;
        }
        ChildPath listedChild(pair.listedPath, file.name.c_str());
        ChildPath otherChild(pair.otherPath, file.name.c_str());
        if (file.lookup == Lookup::Absent) {
          ReportFinding(state_, port_, FindingKind::Missing, false, pair.otherPath);
          continue;
        }
        pair.matched.Add(file.otherStatus.inode);
        state_.filesCompared.fetch_add(1, std::memory_order_relaxed);
        ReportFileStatus(state_, port_, pair.listedPath, pair.otherPath, file.statuses);
      }
      return;
    }
    case Pending::Kind::Finding:
      if (item.finding == FindingKind::Error)
        ReportUnlistable(item.path);
      else
        ReportFinding(state_, port_, item.finding, item.folder, item.path);
      return;
    case Pending::Kind::End: {
      if (dataPass_) return;
      FolderPair& pair = *item.pair;
      // The pair's reverse call: the second tree's folder listed, with what the forward
      // call matched. The folders above are open still: the descent's, or handed over to
      // their own ends, which come later.
      Reverse(item.otherParent, item.name.c_str(), pair.otherPath, item.listedParent,
              item.name.c_str(), pair.listedPath, &pair.matched, nullptr, item.popped.get());
      return;
    }
  }
}

TreeWalk::Next TreeWalk::NextFolder(Level& level, FolderEntry* entry) {
  for (;;) {
    if (Stopped()) return Next::Stopped;
    const int next = level.ended ? 0 : platform_.NextEntry(level.listing.Get(), entry);
    if (next > 0) {
      ++level.listed;
      if (IsDots(entry->name) || state_.Excludes(entry->name)) continue;
      FileStatus followed;
      bool followedRead = false;
      if (!IsFolder(level.listing.Get().Fd(), *entry, &followed, &followedRead)) {
        if (Gather(*entry, followedRead ? &followed : nullptr)) QueueBatch(level);
        continue;
      }
    }
    // A folder, or the end of the listing: first the files before it.
    QueueBatch(level);
    if (Stopped()) return Next::Stopped;
    if (next < 0 && !level.ended) ReportUnlistable(listedPath_);
    return next > 0 && !level.ended ? Next::Folder : Next::End;
  }
}

void TreeWalk::Pass(const std::string& path1, const std::string& path2, bool data) {
  listedPath_ = path1;
  otherPath_ = path2;
  if (Stopped()) return;
  for (int tree : {0, 1}) {
    FileStatus top;
    if (platform_.Stat(kCurrentFolder, (tree ? path2 : path1).c_str(), true, &top) == 0)
      topDevices_[tree] = top.device;
  }
  LevelStack stack(platform_, path1, path2);
  // The findings wait while the walk goes on, so that the checks of many small folders'
  // files run on both threads at once. They are settled, in walk order, whenever enough
  // waits, before anything that needs them settled, and at the end.
  dataPass_ = data;
  queueing_ = true;
  if (data)
    WalkData(stack);
  else
    Walk(stack);
  // Every check ends before the folders close; after a stop each ends at once.
  Settle(true);
  queueing_ = false;
  cutting_.reset();
}

void TreeWalk::EndLevel(LevelStack& stack) {
  // A level closed beyond the budget may be reopened: nothing may wait on it.
  if (stack.Deep()) Settle(true);
  Level& level = stack.Top();
  const std::size_t listedSize = level.listedPathSize, otherSize = level.otherPathSize;
  Pending end(Pending::Kind::End);
  end.pair = level.pair;
  end.name = level.name;
  end.popped = std::make_unique<PoppedLevel>(platform_);
  if (stack.Pop(end.popped.get()))
    QueueEnd(stack, std::move(end));
  else
    ReportUnlistable(listedPath_.substr(0, listedSize));
  listedPath_.resize(listedSize);
  otherPath_.resize(otherSize);
}

void TreeWalk::Walk(LevelStack& stack) {
  if (!EnterStructure(stack, nullptr, nullptr)) return;

  while (!stack.Empty()) {
    Level& level = stack.Top();
    FolderEntry entry;
    const Next next = NextFolder(level, &entry);
    if (next == Next::Stopped) return;
    Advance(stack);
    if (next == Next::End) {
      // The level is done: the pair's reverse call follows, from the level above, once the
      // pair's findings are settled.
      if (stack.Size() == 1) return;
      EndLevel(stack);
      continue;
    }

    FileStatus otherStatus;
    Lookup found = Look(level.CounterpartFd(), entry.name, &otherStatus);
    if (found == Lookup::Failed) {
      ReportUnlistable(otherPath_);
      level.ended = true;
      continue;
    }
    if (found == Lookup::Found && !Walks(level, entry.name, otherStatus)) {
      level.pair->matched.Add(otherStatus.inode);  // compared as an entry only
      continue;
    }
    const std::size_t listedSize = Append(listedPath_, entry.name);
    const std::size_t otherSize = Append(otherPath_, entry.name);
    if (found == Lookup::Absent) {
      Report(FindingKind::Missing, true, otherPath_);
    } else {
      level.pair->matched.Add(otherStatus.inode);
      const std::string name = entry.name;
      const int listedFd = level.listing.Get().Fd(), otherFd = level.CounterpartFd();
      if (stack.Deep()) Settle(true);
      if (EnterStructure(stack, name.c_str(), &otherStatus)) {
        stack.Top().listedPathSize = listedSize;
        stack.Top().otherPathSize = otherSize;
        continue;
      }
      // Not walked: the reverse call of the pair still follows, matching nothing, at once,
      // as it asks the descent whether it loops; so what waits is settled first.
      Settle(true);
      if (Stopped()) return;
      const Matches nothing;
      Reverse(otherFd, name.c_str(), otherPath_, listedFd, name.c_str(), listedPath_, &nothing,
              &stack);
    }
    listedPath_.resize(listedSize);
    otherPath_.resize(otherSize);
  }
}

void TreeWalk::Reverse(int listedParent, const char* listedName, std::string& listedPath,
                       int otherParent, const char* otherName, std::string& otherPath,
                       const Matches* expected, const LevelStack* forward, PoppedLevel* popped) {
  if (Stopped()) return;
  // A folder whose lookups failed in the forward call has been reported already.
  if (Reported(listedPath)) return;
  // The forward call found no folder to open there: nothing to list.
  if (popped && !popped->hasCounterpart) return;
  PlatformListing listing(platform_);
  bool loopChecked = false;
  int err = 0;
  if (popped && popped->counterpartListing.Get().fd >= 0) {
    std::swap(*listing.Out(), *popped->counterpartListing.Out());
  } else if (popped && popped->counterpart.Get() >= 0) {
    err = platform_.OpenListing(popped->counterpart.Get(), ".", listing.Out());
  } else {
    err = platform_.OpenListing(listedParent, listedName, listing.Out());
  }
  if (err) {
    if (!IsAbsence(err)) ReportUnlistable(listedPath);
    return;
  }
  if (popped && popped->otherChecked) {
    if (popped->otherLoop) return;  // a loop back to a folder of the descent
    loopChecked = true;
  }
  const int listedFd = listing.Get().Fd();
  if (forward && !loopChecked && forward->LeadsBack(listedFd))
    return;  // a loop back to a folder of the descent

  if (expected) {
    bool failed = false;
    if (ListsExactly(listedPath, listing.Get(), *expected, &failed) || failed || Stopped()) return;
    platform_.RewindListing(listing.Get());
  }

  PlatformFd counterpart(platform_);
  int otherFd = popped ? popped->listing.Get().fd : -1;
  if (otherFd < 0) {
    if (int err = platform_.OpenFolderReference(otherParent, otherName, counterpart.Out());
        err && !IsAbsence(err)) {
      ReportUnlistable(otherPath);
      return;
    }
    otherFd = counterpart.Get();
  }

  for (;;) {
    if (Stopped()) return;
    FolderEntry entry;
    int next = platform_.NextEntry(listing.Get(), &entry);
    if (next == 0) return;
    if (next < 0) {
      ReportUnlistable(listedPath);
      return;
    }
    if (IsDots(entry.name) || state_.Excludes(entry.name)) continue;
    FileStatus otherStatus;
    Lookup found = Look(otherFd, entry.name, &otherStatus);
    if (found == Lookup::Found) continue;
    if (found == Lookup::Failed) {
      ReportUnlistable(otherPath);
      return;
    }
    const bool folder = IsFolder(listedFd, entry);  // only the message asks
    ChildPath listedChild(listedPath, entry.name);
    Report(FindingKind::Extra, folder, listedPath);
  }
}

void TreeWalk::ReadStatuses(BatchEntry& file) {
  if (Stopped()) return;
  file.lookup = Look(file.otherFd, file.name.c_str(), &file.otherStatus);
  if (file.lookup != Lookup::Found) return;
  // The checks print no path, so the name stands in for it.
  file.statuses =
      ReadFileStatuses(platform_,
                       FileRef{file.listedFd, file.name.c_str(), file.name,
                               file.listedStatusRead ? &file.listedStatus : nullptr},
                       FileRef{file.otherFd, file.name.c_str(), file.name, &file.otherStatus});
}

void TreeWalk::CompareData(BatchEntry& file, DataBuffers& buffers) {
  if (Stopped()) return;
  // Two files that both listings call regular are opened at once: no device or FIFO is
  // ever opened for a lookup spared. Anything else, and large files, are looked up.
  if (file.index && file.listedAsRegular && file.index->Find(file.name) == DT_REG) {
    const QuickData quick = CompareListedFileData(
        state_, FileRef{file.listedFd, file.name.c_str(), file.name, nullptr, true},
        FileRef{file.otherFd, file.name.c_str(), file.name, nullptr, true}, buffers,
        &file.firstDifference);
    if (quick != QuickData::Undecided) {
      file.lookup = Lookup::Found;
      file.same = quick == QuickData::Same;
      return;
    }
  }
  file.lookup = Look(file.otherFd, file.name.c_str(), &file.otherStatus);
  if (file.lookup != Lookup::Found) return;
  const FileStatus& status = file.otherStatus;
  file.deferred =
      !status.IsRegular() || status.size > static_cast<std::int64_t>(DataBuffers::kChunk);
  if (!file.deferred) file.same = SameData(file, buffers);
}

bool TreeWalk::EnterData(LevelStack& stack, const char* name, const FileStatus* otherStatus) {
  // What cannot be listed is reported by the structure pass, unless it failed only now.
  if (int err = stack.Push(name)) {
    if (err > 0 && !IsAbsence(err)) ReportUnlistable(listedPath_);
    return false;
  }
  Level& level = stack.Top();
  level.pair = std::make_shared<FolderPair>(listedPath_, otherPath_);
  if (int err = stack.OpenCounterpart(false); err && !IsAbsence(err)) {
    ReportUnlistable(otherPath_);
    level.ended = true;
  }
  // The lookup that found the counterpart tells its device, unless it found a link.
  if (otherStatus && !otherStatus->IsLink()) {
    level.otherDevice = otherStatus->device;
    level.otherDeviceKnown = true;
  }
  return true;
}

bool TreeWalk::ReadsWhole(std::uint64_t device) {
  // Local disk and memory file systems (and overlays of them) fill a read of a regular file
  // up to its end; network and FUSE file systems, and the kernel's own, may answer in pieces.
  const std::string type = state_.fileSystems.Type(platform_, device);
  for (std::string_view local :
       {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "overlay"})
    if (type == local) return true;
  return false;
}

bool TreeWalk::WalksDevice(int tree, std::uint64_t device) {
  if (device == topDevices_[tree]) return true;
  return !state_.oneFileSystem && !IsPseudoFileSystem(state_.fileSystems.Type(platform_, device));
}

bool TreeWalk::Walks(Level& level, const char* name, const FileStatus& otherEntry) {
  // A mount point's own status is the mounted root's; a link's is asked through it. A side
  // whose folder cannot be read, or is no folder, does not hold the walk back.
  FileStatus listed, other = otherEntry;
  if (platform_.Stat(level.listing.Get().Fd(), name, true, &listed) == 0 && listed.IsFolder() &&
      !WalksDevice(0, listed.device))
    return false;
  if (other.IsLink() && platform_.Stat(level.CounterpartFd(), name, true, &other) != 0) return true;
  return !other.IsFolder() || WalksDevice(1, other.device);
}

bool TreeWalk::IndexCounterpart(Level& level) {
  FolderPair& pair = *level.pair;
  if (pair.indexState != FolderPair::Index::Unread)
    return pair.indexState == FolderPair::Index::Read;
  // Worth a listing only for a few files at least; a later batch may have them.
  std::size_t regular = 0;
  for (std::uint64_t number = batchFirst_; number < filesNumbered_; ++number)
    regular += File(number).listedAsRegular;
  if (regular < 2) return false;
  pair.indexState = FolderPair::Index::None;  // unless the index is read below
  FolderListing& listing = level.counterpartListing.Get();
  if (listing.fd < 0 || !level.listedKnown) return false;
  if (!level.otherDeviceKnown) {
    FileStatus status;
    if (platform_.StatOpen(listing.fd, &status) != 0) return false;
    level.otherDevice = status.device;
    level.otherDeviceKnown = true;
  }
  if (!ReadsWhole(level.listedId.device) || !ReadsWhole(level.otherDevice)) return false;
  for (;;) {
    FolderEntry entry;
    const int next = platform_.NextEntry(listing, &entry);
    if (next == 0) break;
    // A listing that fails here says nothing: the lookups answer instead.
    if (next < 0 || pair.index.Bytes() + indexBytes_ > kIndexBudget) {
      pair.index.Clear();
      return false;
    }
    if (!IsDots(entry.name)) pair.index.Add(entry.name, entry.type);
  }
  // The listing is read to its end: its buffer goes back at once, not when the level ends.
  listing.ReleaseBuffer();
  pair.index.Seal();
  pair.indexBytes = pair.index.Bytes();
  if (pair.indexBytes + indexBytes_ > kIndexBudget) {
    pair.index.Clear();
    return false;
  }
  indexBytes_ += pair.indexBytes;
  pair.indexState = FolderPair::Index::Read;
  return true;
}

void TreeWalk::WalkData(LevelStack& stack) {
  if (!EnterData(stack, nullptr, nullptr)) return;

  while (!stack.Empty()) {
    Level& level = stack.Top();
    FolderEntry entry;
    const Next next = NextFolder(level, &entry);
    if (next == Next::Stopped) return;
    Advance(stack);
    if (next == Next::End) {
      if (stack.Size() == 1) return;
      EndLevel(stack);
      continue;
    }

    FileStatus secondStatus;
    Lookup found = Look(level.CounterpartFd(), entry.name, &secondStatus);
    if (found == Lookup::Failed) {
      ReportUnlistable(otherPath_);
      level.ended = true;
      continue;
    }
    if (found == Lookup::Absent || !Walks(level, entry.name, secondStatus)) continue;
    const std::size_t listedSize = Append(listedPath_, entry.name);
    const std::size_t otherSize = Append(otherPath_, entry.name);
    const std::string name = entry.name;
    if (stack.Deep()) Settle(true);
    if (EnterData(stack, name.c_str(), &secondStatus)) {
      stack.Top().listedPathSize = listedSize;
      stack.Top().otherPathSize = otherSize;
      continue;
    }
    listedPath_.resize(listedSize);
    otherPath_.resize(otherSize);
  }
}

}  // namespace

void CompareTree(VerifyState& state, WindowPort& port, const std::string& path1,
                 const std::string& path2, bool reverse) {
  TreeWalk walk(state, port);
  if (!reverse) {
    state.foldersInError.clear();  // a new run
    walk.Pass(path1, path2, false);
    return;
  }
  std::string listedPath = path1, otherPath = path2;
  walk.Reverse(kCurrentFolder, path1.c_str(), listedPath, kCurrentFolder, path2.c_str(), otherPath,
               nullptr, nullptr);
}

void CompareTreeData(VerifyState& state, WindowPort& port, const std::string& path1,
                     const std::string& path2) {
  TreeWalk(state, port).Pass(path1, path2, true);
}

}  // namespace kelvara
