// The forward walk over a pair of folder trees that both passes make: the first tree's
// folders are listed in the descent's order, their files gathered for the checks, and the
// folders that the second tree also holds walked. What a pass makes of a common file and of
// a common folder it gives to the walk.
//
// Everything is looked up relative to the open folders of the descent, so trees whose
// paths outgrow PATH_MAX walk like any other; whole paths are built only for the messages.
//
// A folder on a kernel's pseudo file system (proc, sysfs and the like) is compared as an
// entry but not walked, on either side, unless its tree's top lies on that same file
// system; nor, with one file system, a folder on any other device than its tree's top. Each
// side is judged by the device of the folder itself, through a link.
//
// A common name whose two entries are of different kinds (EntryKinds.h) is no pair: the
// walk takes it as absent from the counterpart, and neither entry is compared further. So
// are two loops that lead back to different folders of the descent: a link to ".." against
// one to ".".
//
// A lookup or an opening that fails for another reason than the entry's absence (ENOENT,
// ENOTDIR) says nothing about absence: the folder is reported once as one that cannot be
// listed, and none of its entries is reported as MISSING or EXTRA.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/EntryKinds.h"
#include "walk/OrderedFindings.h"
#include "walk/TreeDescent.h"

namespace kelvara {

class WindowPort;
struct VerifyState;

class ForwardWalk : protected PassSettling {
 public:
  // Walks from the tops `path1` (the first tree) and `path2`. Returns at once on a stop.
  // Worker thread.
  void Run(const std::string& path1, const std::string& path2);

 protected:
  ForwardWalk(VerifyState& state, WindowPort& port);
  ~ForwardWalk() = default;

  bool Stopped() const;
  // Whether the counterpart holds `name` (a link counts by itself, whatever its target);
  // if so, `status` is the entry's own status.
  Lookup Look(int counterpartFd, const char* name, FileStatus* status);
  // A folder, or a link to one, is walked; every other entry is a file. With `followed`,
  // the status read through a link (or of an entry of unknown type) goes there, and *read
  // says whether one was.
  bool IsFolder(int folderFd, const FolderEntry& entry, FileStatus* followed = nullptr,
                bool* read = nullptr);
  // The kind of a file of the listing as the walk gathered it (never a folder). Either
  // thread.
  EntryKind ListedKind(const BatchEntry& file);
  // Whether `file`, found in the counterpart, is there of the same kind; if not, its lookup
  // becomes OtherKind. Either thread.
  void MatchKinds(BatchEntry& file);

  // What the other tree holds for the entry `name` of tree `side` (0: the first) that has no
  // exact counterpart, in the pair `pair`, whose folders are open as `firstFd` (the first
  // tree's) and `secondFd` (-1: absent): the name it pairs with under the run's name rules,
  // or one that explains its absence (NamePairing.h); nullptr when nothing, valid until the
  // next call. Worked out from the names of both folders that share a form with `name`.
  // Worker thread.
  const NamePartner* Partner(FolderPair& pair, int firstFd, int secondFd, int side,
                             const char* name);
  // The name that the second folder of `pair` lists for the entry that the lookup of the
  // first tree's `name` found, where that entry stands for another of the first tree's
  // names (NamePairing::ReadMerges): a folder that keeps one entry for names that differ
  // only in case merged the two. nullptr otherwise, and wherever the second folder is not
  // known to fold case. Worker thread.
  const std::string* MergedInto(FolderPair& pair, int firstFd, int secondFd, const char* name);
  // The names that the folder open as `fd` lists, less what the run passes over, each handed
  // to `name`; false when it cannot be listed.
  bool ListNames(int fd, const std::function<void(std::string_view)>& name);
  bool ListNames(int fd, std::vector<std::string>* names);
  // A MISSING or EXTRA finding of `path`, explained by `partner` (from Partner) when given.
  static Finding Unmatched(FindingKind kind, bool folder, const std::string& path,
                           const NamePartner* partner, const FolderPair& pair);

  // What a pass makes of the walk. Opens the deepest level's counterpart, whose lookup
  // gave `looked` (none at the top); returns 0 or an errno value.
  virtual int OpenCounterpart(LevelStack& stack, const FileStatus* looked) = 0;
  // A folder met in the listing of the deepest level, before anything is made of it; the
  // paths do not end in its name yet.
  virtual void FolderListed(LevelStack& /*stack*/, const char* /*name*/) {}
  // A folder `name` of `level` that the counterpart holds too, as `otherName` whose own
  // status is `other`, walked or not; the paths do not end in its name yet.
  virtual void FolderFound(Level& /*level*/, const char* /*name*/, const char* /*otherName*/,
                           const FileStatus& /*other*/) {}
  // A common folder `name` (`otherName` in the counterpart) of `level` that is not walked as
  // one side's folder lies on a file system that is not walked, while the folder of tree
  // `walkableTree` (0: the listed one) might be; the paths do not end in its name yet.
  virtual void FolderNotWalked(Level& /*level*/, const char* /*name*/, const char* /*otherName*/,
                               int /*walkableTree*/) {}
  // A folder `name` of `level` that the counterpart lacks (`found`: Absent), holds as an
  // entry of another kind (OtherKind), or merged into another (Merged); the paths end in
  // its name.
  virtual void FolderAbsent(Level& /*level*/, const char* /*name*/, Lookup /*found*/) {}
  // A common folder that is not walked (a loop, or nothing to list), `otherName` in the
  // counterpart; the paths end in its name. False when a stop came.
  virtual bool FolderNotEntered(const LevelStack& /*stack*/, int /*listedParent*/,
                                int /*otherParent*/, const char* /*name*/,
                                const char* /*otherName*/) {
    return true;
  }
  // A level just popped, before its end waits behind its files.
  virtual void LevelPopped(const LevelStack& /*stack*/, PoppedLevel& /*popped*/) {}
  // The counterpart's listing, to spare the lookups of a batch of `level`, when read.
  virtual const FolderIndex* BatchIndex(Level& /*level*/) { return nullptr; }
  // The top pair, once the walk has listed it to its end and every finding is settled;
  // not after a stop.
  virtual void TopSettled(const std::shared_ptr<FolderPair>& /*top*/) {}

  VerifyState& state_;
  WindowPort& port_;
  Platform& platform_;
  std::string listedPath_, otherPath_;  // the deepest level's paths
  OrderedFindings findings_;
  // Whether pairs of entries of different kinds are told apart: not where a tree is walked
  // against itself.
  bool comparesKinds_ = true;

 private:
  void Walk(LevelStack& stack);
  // The pairing of the names of `pair`, made at its first use; `foldsCase` is whether the
  // second folder (`secondFd`) folds case, where already known.
  NamePairing& Names(FolderPair& pair, int secondFd, std::optional<bool> foldsCase = {});
  // Enters the pair `name` (`otherName` in the counterpart) under the deepest level, whose
  // paths already end in it. False when it is not walked: nothing to list, a loop or a
  // failure (reported).
  bool Enter(LevelStack& stack, const char* name, const char* otherName, const FileStatus* looked);
  // Pops the deepest level, which is done; its end follows its files.
  void EndLevel(LevelStack& stack);
  // How the deepest level goes on.
  enum class Next { Folder, End, Stopped };
  // Reads `level` on to its next folder. The files before it gather in the batch, which is
  // queued whenever it fills and before the folder or the end, so that findings keep
  // listing order. Folder: `entry` is the folder. End: the level is done (a listing that
  // failed has been reported). Stopped: a stop came.
  Next NextFolder(Level& level, FolderEntry* entry);
  void QueueBatch(Level& level);
  // The folder `name` of the deepest level, found in the counterpart as `otherName` with the
  // status `otherEntry` (the entry's own), as the walk sees both sides: through links, and whether
  // either leads back to a folder of its tree's descent.
  struct CommonFolder {
    FileStatus listed, other;
    bool listedRead = false, otherRead = false;  // whether each status through links was read
    EntryKind listedKind = EntryKind::Folder, otherKind = EntryKind::Unknown;
    // A loop: the level of its tree's descent that it leads back to.
    std::size_t listedLoop = LevelStack::kNoLevel, otherLoop = LevelStack::kNoLevel;
    // Whether the two make a pair: of one kind, and two loops only when they lead back to
    // the same place relative to their tops (rsync tells two such links apart too).
    bool Pairs() const {
      return SameKind(listedKind, otherKind) &&
             (listedKind != EntryKind::Loop || otherKind != EntryKind::Loop ||
              listedLoop == otherLoop);
    }
  };
  CommonFolder LookAtCommonFolder(LevelStack& stack, const char* name, const char* otherName,
                                  const FileStatus& otherEntry);
  // Whether each side of the common folder may be walked (see the top of this file), the
  // listed one first; the pair is walked when both may.
  std::array<bool, 2> Walkable(const CommonFolder& folder);
  // Whether a folder of tree `tree` (0: the listed one) on `device` may be walked.
  bool WalksDevice(int tree, std::uint64_t device);

  std::uint64_t topDevices_[2] = {};       // the devices of the two top folders
  std::shared_ptr<FolderPair> topListed_;  // the top pair, once its listing ended
};

}  // namespace kelvara
