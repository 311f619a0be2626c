// The descent of a walk over a pair of folder trees: the folder pairs from the tops down to
// the one being listed, with their descriptors.
//
// The descent is a stack of levels on the heap rather than of calls, so a tree tens of
// thousands of levels deep needs no more stack than a flat one; and only the deepest levels
// keep their descriptors, within a budget drawn from the process's limit. A level beyond the
// budget is closed; when the walk climbs back to it, it is reopened through ".." of the level
// below (or name by name from the top when ".." leads elsewhere, as after a link), checked to
// be the same folder, and listed on from the entry where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "system/Platform.h"

namespace kelvara {

struct FolderPair;

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

// The descriptors of a level, held apart from it: only the deepest levels keep theirs, and
// a deep descent holds a level for each folder on it.
struct LevelDescriptors {
  explicit LevelDescriptors(Platform& platform)
      : listing(platform), counterpartListing(platform), counterpart(platform) {}
  PlatformListing listing;
  PlatformListing counterpartListing;
  PlatformFd counterpart;
};

// One folder pair of the current descent.
struct Level {
  explicit Level(Platform& platform) : platform_(&platform) {}

  // The counterpart's descriptor for lookups beneath it, or -1.
  int CounterpartFd() {
    return CounterpartListing().Get().fd >= 0 ? CounterpartListing().Get().fd : Counterpart().Get();
  }
  void CloseCounterpart() {
    CounterpartListing().Reset();
    Counterpart().Reset();
  }
  // Closes every descriptor of the level and gives back their room.
  void Close() { descriptors_.reset(); }

  // The folder's name in tree `tree` under the level above: in the other tree, the name
  // the run pairs it with, which may be spelt otherwise (NamePairing.h). Not at the top.
  const char* NameIn(int tree) const;
  // The folder being listed; closed beyond the budget.
  PlatformListing& Listing() { return Descriptors().listing; }
  // The same folder in the other tree, opened for listing as well as for lookups, so that
  // the pair's reverse call lists it without opening it again; or, where it may only be
  // searched (or was reopened as a reference), the reference alone. Both closed beyond the
  // budget, or when absent.
  PlatformListing& CounterpartListing() { return Descriptors().counterpartListing; }
  PlatformFd& Counterpart() { return Descriptors().counterpart; }
  std::shared_ptr<FolderPair> pair;  // the pair as its findings see it
  std::uint64_t listed = 0;          // entries listed so far, to list on after a reopening
  Identity listedId, otherId;        // which folders they are, to check a reopening
  std::uint64_t otherDevice = 0;     // data pass: the counterpart's device when known
  // The paths before this level's name. A deep descent holds a level for each folder on it:
  // the fields are packed.
  std::uint32_t listedPathSize = 0, otherPathSize = 0;
  bool hasCounterpart = false;  // a counterpart was opened (it may be closed now)
  bool otherLoop = false;       // the counterpart was on the other tree's descent already
  bool open = true;             // false while closed beyond the budget
  bool listedKnown = false, otherKnown = false;
  bool listedOnDescent = false, otherOnDescent = false;
  bool otherDeviceKnown = false;
  bool ended = false;  // nothing more to list here

 private:
  // Made at the first use, all closed (-1) until opened.
  LevelDescriptors& Descriptors() {
    if (!descriptors_) descriptors_ = std::make_unique<LevelDescriptors>(*platform_);
    return *descriptors_;
  }
  Platform* platform_;
  std::unique_ptr<LevelDescriptors> descriptors_;
};

// The descriptors of a level just popped, handed to the pair's reverse call, with what the
// forward call learnt of the counterpart.
struct PoppedLevel {
  explicit PoppedLevel(Platform& platform)
      : listing(platform), counterpartListing(platform), counterpart(platform) {}
  // The counterpart's descriptor, or -1.
  int CounterpartFd() {
    return counterpartListing.Get().fd >= 0 ? counterpartListing.Get().fd : counterpart.Get();
  }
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
  LevelStack(Platform& platform, const std::string& listedTop, const std::string& otherTop);

  bool Empty() const { return levels_.empty(); }
  std::size_t Size() const { return levels_.size(); }
  std::size_t Budget() const { return budget_; }
  // Whether entering a folder may close a level beyond the budget, or popping one reopen
  // the level above.
  bool Deep() const { return levels_.size() + 1 > budget_ || firstOpen_ > 0; }
  Level& Top() { return levels_.back(); }
  // The level `index` levels below the top one (0: the top folders' own).
  const Level& At(std::size_t index) const { return levels_[index]; }

  // Whether the folder of tree `tree` is on the descent.
  bool OnDescent(int tree, const Identity& id) const { return LevelOf(tree, id) != kNoLevel; }
  // The level (0: the tops) whose folder of tree `tree` is `id`, or kNoLevel when none is.
  // Level i of one tree lies where level i of the other does, relative to its top.
  static constexpr std::size_t kNoLevel = static_cast<std::size_t>(-1);
  std::size_t LevelOf(int tree, const Identity& id) const {
    const std::size_t slot = Slot(tree, id);
    return slot == kNoSlot ? kNoLevel : std::size_t{onDescent_[tree][slot]} - 1;
  }
  // Whether the folder open as `fd` is one of the other tree's on the descent, so that
  // walking it would loop; *known says whether its status could be read to tell.
  bool LeadsBack(int fd, bool* known = nullptr) const;

  // Opens the listing of `name` under the deepest level (the listed top when empty) and
  // pushes a level for it, with its folder pair; its counterpart is `otherName` when given.
  // Returns 0, an errno value from the opening, or -1 when the folder is already on the
  // descent (a loop), in which case nothing is pushed.
  int Push(const char* name, const char* otherName = nullptr);

  // Opens the deepest level's counterpart: `name` under the counterpart of the level above
  // (the other top for the first level). Returns 0 or an errno value. With `onDescent`, the
  // counterpart also joins the descent of the other tree; `looked`, the status that the
  // lookup of the name just gave, stands for the folder's own unless it is a link's.
  int OpenCounterpart(bool onDescent, const FileStatus* looked = nullptr);

  // Pops the deepest level. The level above, if closed beyond the budget, is reopened first,
  // while the one below still holds the way to it; false when that failed (the level above
  // is then marked ended and closed). The level's descriptors go to `popped`.
  bool Pop(PoppedLevel* popped);

 private:
  // Closes the oldest open levels until the open ones fit the budget. Their identities are
  // read now if not yet known, to check their reopening.
  void KeepWithinBudget();
  bool IsSame(int fd, const Identity& id);
  // Opens a reference to the folder of level `index` in tree `tree` name by name from the top.
  int OpenFromTop(int tree, std::size_t index, PlatformFd* out);
  // Reopens level `index` from the level below it, which is open.
  bool Reopen(std::size_t index);

  // The folders of the descent in each tree, found by identity: an open-addressed table of
  // level numbers plus one (0: free), a power of two in size and at most half full, rather
  // than a node per folder. Folders leave in the reverse order of their coming, so the one
  // leaving was the last to probe its way in, and freeing its slot leaves every other
  // folder's way in as it was.
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  const Identity& IdOf(int tree, std::size_t index) const {
    return tree == 0 ? levels_[index].listedId : levels_[index].otherId;
  }
  // The slot of `id` in the table of `tree`, or the free slot where it would go; kNoSlot
  // while the table is empty.
  std::size_t Slot(int tree, const Identity& id) const;
  // Level `index` joins the table of `tree` (its identity is not there), or leaves it.
  void Join(int tree, std::size_t index);
  void Leave(int tree, std::size_t index);

  Platform& platform_;
  std::string tops_[2];
  std::deque<Level> levels_;
  std::vector<std::uint32_t> onDescent_[2];
  std::size_t onDescentCount_[2] = {};
  std::size_t firstOpen_ = 0;  // levels below this index are closed
  std::size_t budget_ = 2;     // levels that may be open at once
};

}  // namespace kelvara
