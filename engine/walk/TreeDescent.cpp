// The descent of a walk, with its descriptor budget.
#include "walk/TreeDescent.h"

#include <algorithm>
#include <utility>

#include "walk/EntryNames.h"
#include "walk/FolderPair.h"

namespace kelvara {

LevelStack::LevelStack(Platform& platform, const std::string& listedTop,
                       const std::string& otherTop)
    : platform_(platform), tops_{listedTop, otherTop} {
  // Half the limit stays for the rest of the process; each level holds two descriptors,
  // and a level's listing buffer costs memory, so the deepest 128 at most stay open.
  long levels = (platform.DescriptorLimit() / 2 - 16) / 2;
  // Half the descriptor limit, less 16, split two to a level and clamped to 2..128. For example, a
  // limit of 1024 gives (512 - 16) / 2 = 248, so 128; a limit of 256 gives 56; a limit of 20 gives
  // (10 - 16) / 2 = -3, so 2.
  budget_ = static_cast<std::size_t>(std::clamp(levels, 2L, 128L));
}

const char* Level::NameIn(int tree) const {
  // Tree 1 gives the name the pair holds for the other tree, which may differ from the listed one.
  return tree == 1 ? pair->OtherName() : pair->ListedName();
}

// Checks only tree 1's table. An unreadable status gives false, with *known set false so the
// caller can tell it from a clean miss.
bool LevelStack::LeadsBack(int fd, bool* known) const {
  FileStatus status;
  const bool read = platform_.StatOpen(fd, &status) == 0;
  if (known) *known = read;
  return read && OnDescent(1, Identity{status.device, status.inode});
}

int LevelStack::Push(const char* name, const char* otherName) {
  // With no levels yet, the listed top is opened relative to the current folder and `name` is
  // ignored.
  const int parentFd = levels_.empty() ? kCurrentFolder : levels_.back().Listing().Get().Fd();
  const char* openName = levels_.empty() ? tops_[0].c_str() : name;
  Level& level = levels_.emplace_back(platform_);
  if (int err = platform_.OpenListing(parentFd, openName, level.Listing().Out())) {
    // A failed opening leaves no level behind, so levels_ and the tables stay in step.
    levels_.pop_back();
    return err;
  }
  // The pair holds the names, once: a deep descent holds a level for each folder on it.
  if (levels_.size() == 1)
    level.pair = std::make_shared<FolderPair>(tops_[0], tops_[1]);
  else
    level.pair = std::make_shared<FolderPair>(levels_[levels_.size() - 2].pair, name,
                                              otherName ? otherName : name);
  FileStatus status;
  if (platform_.StatOpen(level.Listing().Get().Fd(), &status) == 0) {
    level.listedId = {status.device, status.inode};
    level.listedKnown = true;
    // Rejecting a loop before Join keeps each identity at most once in the table, which Join
    // requires. An unreadable status still pushes the level, but off the table with listedKnown
    // false.
    if (OnDescent(0, level.listedId)) {
      levels_.pop_back();
      return -1;
    }
    Join(0, levels_.size() - 1);
    level.listedOnDescent = true;
  }
  return 0;
}

int LevelStack::OpenCounterpart(bool onDescent, const FileStatus* looked) {
  Level& level = levels_.back();
  int parentFd = kCurrentFolder;
  const char* name = tops_[1].c_str();
  if (levels_.size() > 1) {
    parentFd = levels_[levels_.size() - 2].CounterpartFd();
    name = level.NameIn(1);
  }
  // A folder that cannot be opened for listing may still be searched.
  int err = platform_.OpenListing(parentFd, name, level.CounterpartListing().Out());
  if (err && !IsAbsence(err))
    err = platform_.OpenFolderReference(parentFd, name, level.Counterpart().Out());
  if (err) {
    // The push already added a level, so the budget is enforced even when no counterpart opens.
    KeepWithinBudget();
    return err;
  }
  level.hasCounterpart = true;
  if (onDescent) {
    FileStatus status;
    // A looked status that is not a folder's is not trusted; the descriptor's own status is read
    // instead.
    bool known = looked && looked->IsFolder();
    if (known)
      status = *looked;
    else
      known = platform_.StatOpen(level.CounterpartFd(), &status) == 0;
    if (known) {
      level.otherId = {status.device, status.inode};
      level.otherKnown = true;
      // A counterpart already on the descent is marked as a loop and never joins, so Pop does not
      // call Leave for it. An unreadable status leaves both flags false.
      level.otherOnDescent = !OnDescent(1, level.otherId);
      if (level.otherOnDescent) Join(1, levels_.size() - 1);
      level.otherLoop = !level.otherOnDescent;
    }
  }
  KeepWithinBudget();
  return 0;
}

bool LevelStack::Pop(PoppedLevel* popped) {
  bool reopened = true;
  // The level above is reopened before this level's descriptors are handed off, since Reopen
  // climbs through ".." of this level.
  if (levels_.size() > 1 && !levels_[levels_.size() - 2].open)
    reopened = Reopen(levels_.size() - 2);
  Level& level = levels_.back();
  // Swapping moves the still-open descriptors into `popped` for the reverse call; the level takes
  // whatever `popped` held.
  std::swap(*popped->listing.Out(), *level.Listing().Out());
  std::swap(*popped->counterpartListing.Out(), *level.CounterpartListing().Out());
  std::swap(*popped->counterpart.Out(), *level.Counterpart().Out());
  popped->hasCounterpart = level.hasCounterpart;
  popped->otherChecked = level.otherOnDescent || level.otherLoop;
  popped->otherLoop = level.otherLoop;
  if (level.listedOnDescent) Leave(0, levels_.size() - 1);
  if (level.otherOnDescent) Leave(1, levels_.size() - 1);
  levels_.pop_back();
  // Keeps firstOpen_ within the shrunken stack so Deep and KeepWithinBudget compare in range.
  firstOpen_ = std::min(firstOpen_, levels_.size());
  return reopened;
}

std::size_t LevelStack::Slot(int tree, const Identity& id) const {
  const std::vector<std::uint32_t>& table = onDescent_[tree];
  if (table.empty()) return kNoSlot;
  std::uint64_t z = id.inode * 0x9e3779b97f4a7c15u + id.device;  // splitmix64's finaliser
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  // The table size is a power of two (64, then doubling), so the mask is valid. Linear probing
  // always ends because the table is kept at most half full.
  const std::size_t mask = table.size() - 1;
  for (std::size_t slot = (z ^ (z >> 31)) & mask;; slot = (slot + 1) & mask)
    if (table[slot] == 0 || IdOf(tree, table[slot] - 1) == id) return slot;
}

void LevelStack::Join(int tree, std::size_t index) {
  std::vector<std::uint32_t>& table = onDescent_[tree];
  // Grows before passing half full. For example, 32 members in 64 slots: (32 + 1) * 2 = 66 > 64,
  // so the table becomes 128.
  if ((onDescentCount_[tree] + 1) * 2 > table.size()) {
    // Twice the room: the levels on the table come back in the order they came.
    std::vector<std::uint32_t> old = std::move(table);
    table.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    std::vector<std::uint32_t> members;
    members.reserve(onDescentCount_[tree]);
    for (std::uint32_t number : old)
      if (number) members.push_back(number);
    std::sort(members.begin(), members.end());
    for (std::uint32_t number : members) table[Slot(tree, IdOf(tree, number - 1))] = number;
  }
  // The table stores index + 1, because 0 marks a free slot.
  table[Slot(tree, IdOf(tree, index))] = static_cast<std::uint32_t>(index + 1);
  ++onDescentCount_[tree];
}

void LevelStack::Leave(int tree, std::size_t index) {
  // The slot is freed with no tombstone; this relies on levels leaving in the reverse order of
  // joining.
  onDescent_[tree][Slot(tree, IdOf(tree, index))] = 0;
  --onDescentCount_[tree];
}

void LevelStack::KeepWithinBudget() {
  while (levels_.size() - firstOpen_ > budget_) {
    Level& level = levels_[firstOpen_++];
    FileStatus status;
    // The identity is read before closing so Reopen can verify it later. If it cannot be read,
    // Reopen of this level fails.
    if (!level.listedKnown && platform_.StatOpen(level.Listing().Get().Fd(), &status) == 0) {
      level.listedId = {status.device, status.inode};
      level.listedKnown = true;
    }
    if (level.hasCounterpart && !level.otherKnown &&
        platform_.StatOpen(level.CounterpartFd(), &status) == 0) {
      level.otherId = {status.device, status.inode};
      level.otherKnown = true;
    }
    level.Close();
    level.open = false;
  }
}

bool LevelStack::IsSame(int fd, const Identity& id) {
  FileStatus status;
  return platform_.StatOpen(fd, &status) == 0 && Identity{status.device, status.inode} == id;
}

int LevelStack::OpenFromTop(int tree, std::size_t index, PlatformFd* out) {
  PlatformFd current(platform_);
  // Starts at the top under the current folder and follows the paired names of levels 1..index.
  // The first failing step's error is returned and `out` is left untouched.
  if (int err = platform_.OpenFolderReference(kCurrentFolder, tops_[tree].c_str(), current.Out()))
    return err;
  for (std::size_t i = 1; i <= index; ++i) {
    PlatformFd next(platform_);
    if (int err = platform_.OpenFolderReference(current.Get(), levels_[i].NameIn(tree), next.Out()))
      return err;
    std::swap(*current.Out(), *next.Out());
  }
  std::swap(*out->Out(), *current.Out());
  return 0;
}

bool LevelStack::Reopen(std::size_t index) {
  Level& level = levels_[index];
  Level& below = levels_[index + 1];
  level.ended = true;  // unless the reopening succeeds
  // Without a known identity there is nothing to check a reopening against, so the level stays
  // ended.
  if (!level.listedKnown || (level.hasCounterpart && !level.otherKnown)) return false;

  // The listed side: ".." of the folder below, or the way from the top.
  if (platform_.OpenListing(below.Listing().Get().Fd(), "..", level.Listing().Out()) != 0 ||
      !IsSame(level.Listing().Get().Fd(), level.listedId)) {
    level.Listing().Reset();
    PlatformFd reference(platform_);
    if (OpenFromTop(0, index, &reference) != 0 ||
        platform_.OpenListing(reference.Get(), ".", level.Listing().Out()) != 0 ||
        !IsSame(level.Listing().Get().Fd(), level.listedId))
      return false;
  }
  // On from the entry where the listing stopped.
  for (std::uint64_t i = 0; i < level.listed; ++i) {
    FolderEntry entry;
    if (platform_.NextEntry(level.Listing().Get(), &entry) <= 0) return false;
  }
  if (level.hasCounterpart) {
    // The counterpart is reached through ".." of the counterpart below, which needs the level
    // below to have one; otherwise it is opened from the other top.
    if (!below.hasCounterpart ||
        platform_.OpenFolderReference(below.CounterpartFd(), "..", level.Counterpart().Out()) !=
            0 ||
        !IsSame(level.CounterpartFd(), level.otherId)) {
      level.Counterpart().Reset();
      if (OpenFromTop(1, index, &level.Counterpart()) != 0 ||
          !IsSame(level.CounterpartFd(), level.otherId))
        return false;
    }
  }
  level.open = true;
  level.ended = false;
  // Levels below `index` stay closed; this one is open again.
  firstOpen_ = index;
  return true;
}

}  // namespace kelvara
