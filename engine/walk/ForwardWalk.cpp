// The forward walk that both folder passes share.
#include "walk/ForwardWalk.h"

#include "report/VerifyState.h"
#include "system/FileSystems.h"
#include "walk/EntryNames.h"

namespace kelvara {

ForwardWalk::ForwardWalk(VerifyState& state, WindowPort& port)
    : state_(state), port_(port), platform_(*state.platform), findings_(state, port, *this) {}

bool ForwardWalk::Stopped() const {
  return state_.abortRequested.load(std::memory_order_relaxed);
}

Lookup ForwardWalk::Look(int counterpartFd, const char* name, FileStatus* status) {
  if (counterpartFd < 0) return Lookup::Absent;
  int err = platform_.Stat(counterpartFd, name, false, status);
  return err == 0 ? Lookup::Found : IsAbsence(err) ? Lookup::Absent : Lookup::Failed;
}

bool ForwardWalk::IsFolder(int folderFd, const FolderEntry& entry, FileStatus* followed,
                           bool* read) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  FileStatus status;
  const bool statusRead = platform_.Stat(folderFd, entry.name, !state_.noDereference, &status) == 0;
  if (followed && statusRead) {
    *followed = status;
    *read = true;
  }
  return statusRead && status.IsFolder();
}

void ForwardWalk::Run(const std::string& path1, const std::string& path2) {
  listedPath_ = path1;
  otherPath_ = path2;
  if (Stopped()) return;
  for (int tree : {0, 1}) {
    const std::string& path = tree ? path2 : path1;
    FileStatus top;
    if (platform_.Stat(kCurrentFolder, path.c_str(), true, &top) != 0) continue;
    topDevices_[tree] = top.device;
    // The root of a chroot or of a container is on no line of the mount table: its file
    // system is learnt from the path, for every check that asks by device.
    state_.fileSystems.Type(platform_, top.device, kCurrentFolder, path.c_str());
  }
  LevelStack stack(platform_, path1, path2);
  // The findings wait while the walk goes on, so that the checks of many small folders'
  // files run on both threads at once.
  findings_.Open();
  Walk(stack);
  // Every check ends before the folders close.
  findings_.Close();
  if (topListed_ && !Stopped()) TopSettled(topListed_);
  topListed_.reset();
}

void ForwardWalk::Walk(LevelStack& stack) {
  if (!Enter(stack, nullptr, nullptr, nullptr)) return;

  while (!stack.Empty()) {
    Level& level = stack.Top();
    FolderEntry entry;
    const Next next = NextFolder(level, &entry);
    if (next == Next::Stopped) return;
    findings_.Advance(stack);
    if (next == Next::End) {
      // The level is done: its end follows, from the level above, once the pair's
      // findings are settled.
      if (stack.Size() == 1) {
        topListed_ = level.pair;
        return;
      }
      EndLevel(stack);
      continue;
    }

    FolderListed(stack, entry.name);
    FileStatus otherStatus;
    Lookup found = Look(level.CounterpartFd(), entry.name, &otherStatus);
    const char* otherName = entry.name;
    std::string partnerName;
    if (found == Lookup::Absent && state_.names.Pairs()) {
      const NamePartner* partner =
          Partner(*level.pair, level.Listing().Get().Fd(), level.CounterpartFd(), 0, entry.name);
      if (Stopped()) return;  // the pairing was cut short: its answer is no answer
      if (partner && partner->paired) {
        partnerName = partner->name;
        found = Look(level.CounterpartFd(), partnerName.c_str(), &otherStatus);
        if (found != Lookup::Absent) otherName = partnerName.c_str();
      }
    }
    if (found == Lookup::Failed) {
      findings_.ReportUnlistable(otherPath_);
      level.ended = true;
      continue;
    }
    if (found == Lookup::Found && otherName == entry.name &&
        MergedInto(*level.pair, level.Listing().Get().Fd(), level.CounterpartFd(), entry.name))
      found = Lookup::Merged;
    if (found == Lookup::Found) {
      const CommonFolder common = LookAtCommonFolder(stack, entry.name, otherName, otherStatus);
      if (comparesKinds_ && !common.Pairs()) {
        found = Lookup::OtherKind;
      } else {
        FolderFound(level, entry.name, otherName, otherStatus);
        // Two loops to one place are alike, and neither is walked.
        if (comparesKinds_ && common.listedKind == EntryKind::Loop) continue;
        // Compared as an entry only; what the other side holds there is not compared.
        if (const std::array<bool, 2> walkable = Walkable(common); !walkable[0] || !walkable[1]) {
          if (walkable[0] != walkable[1])
            FolderNotWalked(level, entry.name, otherName, walkable[0] ? 0 : 1);
          continue;
        }
      }
    }
    const std::size_t listedSize = Append(listedPath_, entry.name);
    const std::size_t otherSize = Append(otherPath_, otherName);
    if (found != Lookup::Found) {
      FolderAbsent(level, entry.name, found);
    } else {
      const std::string name = entry.name, other = otherName;
      const int listedFd = level.Listing().Get().Fd(), otherFd = level.CounterpartFd();
      if (stack.Deep()) findings_.SettleAll();
      if (Enter(stack, name.c_str(), other.c_str(), &otherStatus)) {
        stack.Top().listedPathSize = static_cast<std::uint32_t>(listedSize);
        stack.Top().otherPathSize = static_cast<std::uint32_t>(otherSize);
        continue;
      }
      if (!FolderNotEntered(stack, listedFd, otherFd, name.c_str(), other.c_str())) return;
    }
    listedPath_.resize(listedSize);
    otherPath_.resize(otherSize);
  }
}

bool ForwardWalk::Enter(LevelStack& stack, const char* name, const char* otherName,
                        const FileStatus* looked) {
  if (int err = stack.Push(name, otherName)) {
    // A file where a folder was expected, or a folder gone meanwhile, has nothing to list;
    // a folder that is there but cannot be listed must not pass for compared.
    if (err > 0 && !IsAbsence(err)) findings_.ReportUnlistable(listedPath_);
    return false;
  }
  Level& level = stack.Top();
  if (int err = OpenCounterpart(stack, looked); err && !IsAbsence(err)) {
    findings_.ReportUnlistable(otherPath_);
    level.ended = true;
  }
  return true;
}

void ForwardWalk::EndLevel(LevelStack& stack) {
  // A level closed beyond the budget may be reopened: nothing may wait on it.
  if (stack.Deep()) findings_.SettleAll();
  Level& level = stack.Top();
  const std::size_t listedSize = level.listedPathSize, otherSize = level.otherPathSize;
  Pending end(Pending::Kind::End);
  end.pair = level.pair;
  end.name = level.NameIn(0);
  end.otherName = level.NameIn(1);
  end.popped = std::make_unique<PoppedLevel>(platform_);
  if (stack.Pop(end.popped.get())) {
    LevelPopped(stack, *end.popped);
    findings_.QueueEnd(stack.Top(), std::move(end));
  } else {
    findings_.ReportUnlistable(listedPath_.substr(0, listedSize));
  }
  listedPath_.resize(listedSize);
  otherPath_.resize(otherSize);
}

ForwardWalk::Next ForwardWalk::NextFolder(Level& level, FolderEntry* entry) {
  for (;;) {
    if (Stopped()) return Next::Stopped;
    const int next = level.ended ? 0 : platform_.NextEntry(level.Listing().Get(), entry);
    if (next > 0) {
      ++level.listed;
      if (IsDots(entry->name) || state_.PassesOver(level.Listing().Get().Fd(), *entry)) continue;
      FileStatus followed;
      bool followedRead = false;
      if (!IsFolder(level.Listing().Get().Fd(), *entry, &followed, &followedRead)) {
        if (findings_.Gather(*entry, followedRead ? &followed : nullptr)) QueueBatch(level);
        continue;
      }
    }
    // A folder, or the end of the listing: first the files before it.
    QueueBatch(level);
    if (Stopped()) return Next::Stopped;
    if (next < 0 && !level.ended) findings_.ReportUnlistable(listedPath_);
    return next > 0 && !level.ended ? Next::Folder : Next::End;
  }
}

void ForwardWalk::QueueBatch(Level& level) {
  if (findings_.BatchEmpty()) return;
  findings_.QueueBatch(level, BatchIndex(level));
}

bool ForwardWalk::WalksDevice(int tree, std::uint64_t device) {
  if (device == topDevices_[tree]) return true;
  return !state_.oneFileSystem && !IsPseudoFileSystem(state_.fileSystems.Type(platform_, device));
}

ForwardWalk::CommonFolder ForwardWalk::LookAtCommonFolder(LevelStack& stack, const char* name,
                                                          const char* otherName,
                                                          const FileStatus& otherEntry) {
  // A mount point's own status is the mounted root's; a link's is asked through it.
  Level& level = stack.Top();
  CommonFolder folder;
  folder.other = otherEntry;
  folder.listedRead = platform_.Stat(level.Listing().Get().Fd(), name, true, &folder.listed) == 0 &&
                      folder.listed.IsFolder();
  // Without following links, a link is no folder, whatever it leads to.
  folder.otherRead = !folder.other.IsLink() ||
                     (!state_.noDereference &&
                      platform_.Stat(level.CounterpartFd(), otherName, true, &folder.other) == 0);
  // A listed folder whose status cannot be read is what the listing says; its opening
  // will tell the rest.
  if (folder.listedRead) {
    folder.listedLoop = stack.LevelOf(0, Identity{folder.listed.device, folder.listed.inode});
    if (folder.listedLoop != LevelStack::kNoLevel) folder.listedKind = EntryKind::Loop;
  }
  folder.otherKind = folder.otherRead ? KindOfStatus(folder.other) : EntryKind::LinkToNowhere;
  if (folder.otherKind == EntryKind::Folder) {
    folder.otherLoop = stack.LevelOf(1, Identity{folder.other.device, folder.other.inode});
    if (folder.otherLoop != LevelStack::kNoLevel) folder.otherKind = EntryKind::Loop;
  }
  return folder;
}

std::array<bool, 2> ForwardWalk::Walkable(const CommonFolder& folder) {
  // A side whose folder cannot be read, or is no folder, does not hold the walk back.
  return {!folder.listedRead || WalksDevice(0, folder.listed.device),
          !folder.otherRead || !folder.other.IsFolder() || WalksDevice(1, folder.other.device)};
}

EntryKind ForwardWalk::ListedKind(const BatchEntry& file) {
  // The walk read the status through a link, or of an entry of unknown type, to tell a
  // folder: a link whose target it could not read leads nowhere.
  if (file.listedStatusRead) return KindOfStatus(file.listedStatus);
  if (file.listedType == DT_LNK) return EntryKind::LinkToNowhere;
  const EntryKind listed = KindOfType(file.listedType);
  if (listed != EntryKind::Unknown) return listed;
  FileStatus own;
  if (platform_.Stat(file.listedFd, file.name.c_str(), false, &own) != 0) return EntryKind::Unknown;
  return KindOfEntry(platform_, file.listedFd, file.name.c_str(), own, !state_.noDereference);
}

void ForwardWalk::MatchKinds(BatchEntry& file) {
  if (!comparesKinds_ || file.lookup != Lookup::Found) return;
  // Most pairs are told by the listing and the lookup alone.
  if (file.listedType == DT_REG && file.otherStatus.IsRegular()) return;
  if (!SameKind(ListedKind(file), KindOfEntry(platform_, file.otherFd, file.name.c_str(),
                                              file.otherStatus, !state_.noDereference)))
    file.lookup = Lookup::OtherKind;
}

bool ForwardWalk::ListNames(int fd, const std::function<void(std::string_view)>& name) {
  PlatformListing listing(platform_);
  if (platform_.OpenListing(fd, ".", listing.Out()) != 0) return false;
  for (;;) {
    if (Stopped()) return false;  // a folder of a million names is no reason to go on
    FolderEntry entry;
    const int next = platform_.NextEntry(listing.Get(), &entry);
    if (next == 0) return true;
    if (next < 0) return false;
    if (!IsDots(entry.name) && !state_.PassesOver(listing.Get().Fd(), entry)) name(entry.name);
  }
}

bool ForwardWalk::ListNames(int fd, std::vector<std::string>* names) {
  return ListNames(fd, [names](std::string_view name) { names->emplace_back(name); });
}

NamePairing& ForwardWalk::Names(FolderPair& pair, int secondFd, std::optional<bool> foldsCase) {
  if (!pair.names) {
    pair.names = std::make_unique<NamePairing>(state_.names, &state_.abortRequested);
    pair.names->secondFoldsCase =
        foldsCase ? *foldsCase : FoldsCase(platform_, state_.fileSystems, secondFd);
  }
  return *pair.names;
}

const NamePartner* ForwardWalk::Partner(FolderPair& pair, int firstFd, int secondFd, int side,
                                        const char* name) {
  if (firstFd < 0 || secondFd < 0) return nullptr;
  return Names(pair, secondFd).Partner(side, name, [&](int s, const auto& each) {
    if (s == 0) return ListNames(firstFd, each);
    Matches listed;
    if (!ListNames(secondFd, [&](std::string_view n) {
          listed.Add(n, state_.namesKey);
          each(n);
        }))
      return false;
    pair.counterpartListed = std::make_unique<Matches>(listed);
    return true;
  });
}

const std::string* ForwardWalk::MergedInto(FolderPair& pair, int firstFd, int secondFd,
                                           const char* name) {
  // A tree walked against itself merges nothing.
  if (!comparesKinds_ || firstFd < 0 || secondFd < 0) return nullptr;
  if (!pair.namesRead) {
    pair.namesRead = true;
    const bool foldsCase = pair.names ? pair.names->secondFoldsCase
                                      : FoldsCase(platform_, state_.fileSystems, secondFd);
    if (!foldsCase) return nullptr;
    Names(pair, secondFd, foldsCase).ReadMerges([&](int s, const auto& each) {
      return ListNames(s == 0 ? firstFd : secondFd, each);
    });
  }
  return pair.names && pair.names->mergesRead ? pair.names->MergedInto(name) : nullptr;
}

Finding ForwardWalk::Unmatched(FindingKind kind, bool folder, const std::string& path,
                               const NamePartner* partner, const FolderPair& pair) {
  Finding finding{kind, folder, path};
  if (partner && !partner->paired) {
    finding.sameNameAs = partner->name;
    finding.nameMatch = partner->match;
    finding.secondFoldsCase = partner->match == NameMatch::Case && pair.names->secondFoldsCase;
  }
  return finding;
}

}  // namespace kelvara
