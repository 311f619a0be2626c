// The structure pass: MISSING, EXTRA and the status check.
#include "walk/StructurePass.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checks/AttributeText.h"
#include "checks/NameForms.h"
#include "report/ResultLog.h"
#include "report/RunReport.h"
#include "report/VerifyState.h"
#include "walk/EntryNames.h"
#include "walk/ListedNames.h"

namespace kelvara {

int StructurePass::OpenCounterpart(LevelStack& stack, const FileStatus* looked) {
  const int err = stack.OpenCounterpart(true, looked);
  if (!err) state_.foldersCompared.fetch_add(1, std::memory_order_relaxed);
  // The tops are a pair too, met first.
  if (!err && !looked && state_.compareMetadata)
    CompareFolderMetadata(kCurrentFolder, listedPath_.c_str(), kCurrentFolder, otherPath_.c_str(),
                          listedPath_, otherPath_);
  return err;
}

void StructurePass::FolderFound(Level& level, const char* name, const char* otherName,
                                const FileStatus& /*other*/) {
  Found(*level.pair, otherName);
  if (!state_.compareMetadata) return;
  std::string listedPath = listedPath_, otherPath = otherPath_;
  Append(listedPath, name);
  Append(otherPath, otherName);
  CompareFolderMetadata(level.Listing().Get().Fd(), name, level.CounterpartFd(), otherName,
                        listedPath, otherPath);
}

void StructurePass::CompareFolderMetadata(int listedFd, const char* name, int otherFd,
                                          const char* otherName, const std::string& listedPath,
                                          const std::string& otherPath) {
  FileStatus statuses[2];
  EntryMetadata metadata[2];
  const int fds[2] = {listedFd, otherFd};
  const char* names[2] = {name, otherName};
  for (int tree : {0, 1}) {
    // A folder whose status cannot be read is reported by its listing.
    if (platform_.Stat(fds[tree], names[tree], true, &statuses[tree]) != 0) return;
    ReadEntryMetadata(platform_, fds[tree], names[tree], true, statuses[tree], &metadata[tree]);
  }
  auto differs = std::make_shared<std::vector<AttributeDifference>>(
      metadata_.Compare(listedPath, otherPath, statuses[0], statuses[1], metadata, true));
  if (differs->empty()) return;
  findings_.Call([this, differs, otherPath] {
    Finding finding{FindingKind::Metadata, true, otherPath};
    finding.differs = differs.get();
    ReportFinding(state_, port_, finding);
  });
}

void StructurePass::ReadLinkTargets(const int (&fds)[2], const char* const (&names)[2],
                                    EntryMetadata (&links)[2]) {
  for (int tree : {0, 1})
    links[tree].linkError = platform_.ReadLink(fds[tree], names[tree], &links[tree].linkTarget);
}

void StructurePass::ReportLinkTargets(const PairPaths& paths, const EntryMetadata (&links)[2]) {
  for (int tree : {0, 1})
    if (links[tree].linkError) {
      Finding finding{FindingKind::Error, false, tree == 0 ? paths.listed : paths.other};
      finding.unreadable = true;
      finding.link = true;
      ReportFinding(state_, port_, finding);
      NoteReported(paths.other, false);
      return;
    }
  const std::string& first = links[0].linkTarget;
  const std::string& second = links[1].linkTarget;
  if (first == second) return;
  const std::vector<AttributeDifference> differs = {
      {"target", "", AttributeValueText(first), AttributeValueText(second)}};
  Finding finding{FindingKind::Metadata, false, paths.other};
  finding.link = true;
  finding.differs = &differs;
  ReportFinding(state_, port_, finding);
}

void StructurePass::ReportFileMetadata(const PairPaths& paths, const BatchEntry& file) {
  // An attribute that cannot be read is a finding of its file, as its contents would be.
  for (int tree : {0, 1})
    if (const int err = file.metadata[tree].attributesError; err && err != ENOTSUP) {
      Finding finding{FindingKind::Error, false, tree == 0 ? paths.listed : paths.other};
      finding.unreadable = true;
      ReportFinding(state_, port_, finding);
      return;
    }
  const bool throughLink = file.listedType == DT_LNK || file.otherStatus.IsLink();
  const std::vector<AttributeDifference> differs =
      metadata_.Compare(paths.listed, paths.other, file.statuses.first, file.statuses.second,
                        file.metadata, throughLink);
  if (differs.empty()) return;
  Finding finding{FindingKind::Metadata, false, paths.other};
  finding.link = file.statuses.second.IsLink();
  finding.differs = &differs;
  ReportFinding(state_, port_, finding);
}

void StructurePass::FolderNotWalked(Level& level, const char* name, const char* otherName,
                                    int walkableTree) {
  // Against a folder that is not walked, an empty one (a mount point in a copy made with
  // rsync -x) holds nothing left out; one that holds entries is reported, since none of
  // them was compared. The forward walk lists the first tree: the trees are the paths.
  const bool first = walkableTree == 0;
  std::string path = first ? listedPath_ : otherPath_;
  Append(path, first ? name : otherName);
  const std::optional<bool> holds = HoldsEntries(
      first ? level.Listing().Get().Fd() : level.CounterpartFd(), first ? name : otherName);
  if (!holds) {
    findings_.ReportUnlistable(path);  // nothing says that it is empty
    return;
  }
  if (!*holds) return;
  findings_.Call([this, walkableTree, path = std::move(path)] {
    state_.foldersNotCompared[walkableTree].fetch_add(1, std::memory_order_relaxed);
    ReportNotCompared(state_, port_, walkableTree, path);
  });
}

std::optional<bool> StructurePass::HoldsEntries(int parentFd, const char* name) {
  if (parentFd < 0) return false;
  PlatformListing listing(platform_);
  if (const int err = platform_.OpenListing(parentFd, name, listing.Out()))
    return IsAbsence(err) ? std::optional(false) : std::nullopt;
  for (;;) {
    FolderEntry entry;
    const int next = platform_.NextEntry(listing.Get(), &entry);
    if (next <= 0) return next == 0 ? std::optional(false) : std::nullopt;
    if (!IsDots(entry.name) && !state_.PassesOver(listing.Get().Fd(), entry)) return true;
  }
}

void StructurePass::Found(FolderPair& pair, const std::string& name) {
  // Under the name that the second folder lists it by.
  const std::string* listed =
      pair.names && pair.names->mergesRead ? pair.names->ListedAs(name) : nullptr;
  pair.matched.Add(listed ? *listed : name, state_.namesKey);
}

void StructurePass::FolderAbsent(Level& level, const char* name, Lookup found) {
  const bool otherKind = found == Lookup::OtherKind;
  if (found == Lookup::Merged) {
    findings_.Report(Merged(true, otherPath_, *level.pair, name));
  } else {
    // A folder of another kind there is no name to explain.
    const NamePartner* partner = otherKind ? nullptr
                                           : Partner(*level.pair, level.Listing().Get().Fd(),
                                                     level.CounterpartFd(), 0, name);
    if (Stopped()) return;  // the pairing was cut short: its answer is no answer
    findings_.Report(Unmatched(FindingKind::Missing, true, otherPath_, partner, *level.pair));
  }
  NoteReported(otherPath_, otherKind);
}

Finding StructurePass::Merged(bool folder, const std::string& path, const FolderPair& pair,
                              const std::string& name) {
  return MergedFinding(folder, path, name, *pair.names->MergedInto(name),
                       pair.names->secondFoldsCase);
}

Finding StructurePass::MergedFinding(bool folder, const std::string& path, const std::string& name,
                                     const std::string& into, bool foldsCase) {
  Finding finding{FindingKind::Missing, folder, path};
  finding.sameNameAs = into;
  finding.nameMatch =
      ComposedForm(name) == ComposedForm(into) ? NameMatch::UnicodeForm : NameMatch::Case;
  finding.secondFoldsCase = finding.nameMatch == NameMatch::Case && foldsCase;
  finding.merged = true;
  return finding;
}

void StructurePass::NoteReported(const std::string& path, bool otherKind) {
  if (otherKind) state_.otherKinds.insert(path);
  state_.copiesReported.Add(path);
}

void StructurePass::NoteStatusReported(const std::string& path, const StatusReading& read) {
  // A status that could not be read is reported once: the data pass does not try again.
  if (!read.firstRead || !read.secondRead || read.first.size != read.second.size)
    NoteReported(path, false);
}

bool StructurePass::OfOtherKind(const std::string& path) const {
  return !state_.otherKinds.empty() && state_.otherKinds.contains(path);
}

bool StructurePass::FolderNotEntered(const LevelStack& stack, int listedParent, int otherParent,
                                     const char* name, const char* otherName) {
  // The reverse call comes at once, as it asks the descent whether it loops; so what waits
  // is settled first.
  findings_.SettleAll();
  if (Stopped()) return false;
  ReverseUnwalkedPair(otherParent, listedParent, otherName, name, stack);
  return true;
}

void StructurePass::LevelPopped(const LevelStack& stack, PoppedLevel& popped) {
  // Whether the counterpart leads back to a folder of the descent, unless the forward call
  // knew: the descent is this one, not the one at the settling.
  const int counterpartFd = popped.CounterpartFd();
  if (!popped.otherChecked && counterpartFd >= 0)
    popped.otherLoop = stack.LeadsBack(counterpartFd, &popped.otherChecked);
}

void StructurePass::CheckAhead(BatchEntry& file, int /*thread*/) {
  if (Stopped()) return;
  file.lookup = Look(file.otherFd, file.name.c_str(), &file.otherStatus);
  MatchKinds(file);
  if (file.lookup != Lookup::Found) return;
  const bool asLink = state_.noDereference;
  file.statuses =
      ReadFileStatuses(platform_,
                       FileRef{file.listedFd, file.name.c_str(),
                               file.listedStatusRead ? &file.listedStatus : nullptr, false, asLink},
                       FileRef{file.otherFd, file.name.c_str(), &file.otherStatus, false, asLink});
  if (!file.statuses.secondRead) return;
  const FileStatus* statuses[2] = {&file.statuses.first, &file.statuses.second};
  const int fds[2] = {file.listedFd, file.otherFd};
  if (asLink && statuses[0]->IsLink() && statuses[1]->IsLink()) {
    ReadLinkTargets(fds, {file.name.c_str(), file.name.c_str()}, file.metadata);
    return;
  }
  if (!state_.compareMetadata) return;
  for (int tree : {0, 1})
    ReadEntryMetadata(platform_, fds[tree], file.name.c_str(), !statuses[tree]->IsLink(),
                      *statuses[tree], &file.metadata[tree]);
}

void StructurePass::SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) {
  ChildPath listedChild(paths.listed, file.name.c_str());
  if (file.lookup == Lookup::Absent) {
    SettleAbsentFile(pair, paths, file);
    return;
  }
  if (file.lookup == Lookup::OtherKind) {
    ChildPath otherChild(paths.other, file.name.c_str());
    ReportFinding(state_, port_, MissingFile(paths.other, file));
    NoteReported(paths.other, true);
    return;
  }
  ChildPath otherChild(paths.other, file.name.c_str());
  if (MergedInto(pair, file.listedFd, file.otherFd, file.name.c_str())) {
    ReportFinding(state_, port_, Merged(false, paths.other, pair, file.name));
    NoteReported(paths.other, false);
    return;
  }
  Found(pair, file.name);
  state_.filesCompared.fetch_add(1, std::memory_order_relaxed);
  if (state_.noDereference && file.statuses.secondRead && file.statuses.first.IsLink() &&
      file.statuses.second.IsLink()) {
    ReportLinkTargets(paths, file.metadata);
    return;
  }
  if (!ReportFileStatus(state_, port_, paths.listed, paths.other, file.statuses) &&
      state_.compareMetadata)
    ReportFileMetadata(paths, file);
  NoteStatusReported(paths.other, file.statuses);
}

void StructurePass::SettleAbsentFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) {
  const NamePartner* partner = Partner(pair, file.listedFd, file.otherFd, 0, file.name.c_str());
  if (Stopped()) return;  // the pairing was cut short: its answer is no answer
  FileStatus other;
  const Lookup found = partner && partner->paired
                           ? Look(file.otherFd, partner->name.c_str(), &other)
                           : Lookup::Absent;
  if (found == Lookup::Failed) {
    findings_.ReportUnlistable(paths.other);
    return;
  }
  if (found == Lookup::Absent) {
    ChildPath otherChild(paths.other, file.name.c_str());
    Finding missing = Unmatched(FindingKind::Missing, false, paths.other, partner, pair);
    missing.link = ListedKind(file) == EntryKind::LinkToNowhere;
    ReportFinding(state_, port_, missing);
    NoteReported(paths.other, false);
    return;
  }
  // Paired with a name spelt otherwise: checked as one file, under the second tree's name,
  // when it is of the same kind.
  ChildPath otherChild(paths.other, partner->name.c_str());
  if (comparesKinds_ &&
      !SameKind(ListedKind(file), KindOfEntry(platform_, file.otherFd, partner->name.c_str(), other,
                                              !state_.noDereference))) {
    ReportFinding(state_, port_, MissingFile(paths.other, file));
    NoteReported(paths.other, true);
    return;
  }
  Found(pair, partner->name);
  state_.filesCompared.fetch_add(1, std::memory_order_relaxed);
  const StatusReading read = ReadFileStatuses(
      platform_,
      FileRef{file.listedFd, file.name.c_str(),
              file.listedStatusRead ? &file.listedStatus : nullptr, false, state_.noDereference},
      FileRef{file.otherFd, partner->name.c_str(), &other, false, state_.noDereference});
  if (state_.noDereference && read.secondRead && read.first.IsLink() && read.second.IsLink()) {
    EntryMetadata links[2];
    ReadLinkTargets({file.listedFd, file.otherFd}, {file.name.c_str(), partner->name.c_str()},
                    links);
    ReportLinkTargets(paths, links);
    return;
  }
  ReportFileStatus(state_, port_, paths.listed, paths.other, read);
  NoteStatusReported(paths.other, read);
}

Finding StructurePass::MissingFile(const std::string& path, const BatchEntry& file) {
  Finding finding{FindingKind::Missing, false, path};
  finding.link = ListedKind(file) == EntryKind::LinkToNowhere;
  return finding;
}

void StructurePass::SettleEnd(Pending& end, bool reports) {
  if (reports) ReversePoppedPair(end);
}

void StructurePass::TopSettled(const std::shared_ptr<FolderPair>& top) {
  state_.topPair = top;
}

void StructurePass::ReverseTops(const std::string& listedTop, const std::string& otherTop) {
  std::string listedPath = listedTop, otherPath = otherTop;
  const std::shared_ptr<FolderPair> top = std::move(state_.topPair);
  if (Stopped() || findings_.Reported(listedPath)) return;
  PlatformListing listing(platform_);
  if (!Listed(platform_.OpenListing(kCurrentFolder, listedTop.c_str(), listing.Out()), listedPath))
    return;
  PlatformFd other(platform_);
  if (!Searchable(platform_.OpenFolderReference(kCurrentFolder, otherTop.c_str(), other.Out()),
                  otherPath))
    return;
  // As at a walked pair's end: a second top that holds exactly what the forward call found
  // has nothing to report.
  if (top && HoldsOnly(listing, listedPath, *top)) return;
  ReportExtras(listing, listedPath, other.Get(), otherPath, top.get());
}

void StructurePass::ReversePoppedPair(Pending& end) {
  // The second tree's folder is listed, with what the forward call matched. The folders
  // above are open still: the descent's, or handed over to their own ends, which come later.
  FolderPair& pair = *end.pair;
  PoppedLevel& popped = *end.popped;
  PairPaths& paths = findings_.PathsOf(end.pair);
  // A folder whose lookups failed in the forward call has been reported already; where the
  // forward call found no folder to open there is nothing to list.
  if (Stopped() || findings_.Reported(paths.other) || !popped.hasCounterpart) return;
  PlatformListing listing(platform_);
  int err = 0;
  if (popped.counterpartListing.Get().fd >= 0)
    std::swap(*listing.Out(), *popped.counterpartListing.Out());
  else if (popped.counterpart.Get() >= 0)
    err = platform_.OpenListing(popped.counterpart.Get(), ".", listing.Out());
  else
    err = platform_.OpenListing(end.otherParent, end.otherName.c_str(), listing.Out());
  if (!Listed(err, paths.other)) return;
  if (popped.otherLoop) return;  // a loop back to a folder of the descent
  if (HoldsOnly(listing, paths.other, pair)) return;
  PlatformFd other(platform_);
  int otherFd = popped.listing.Get().fd;
  if (otherFd < 0) {
    if (!Searchable(platform_.OpenFolderReference(end.listedParent, end.name.c_str(), other.Out()),
                    paths.listed))
      return;
    otherFd = other.Get();
  }
  ReportExtras(listing, paths.other, otherFd, paths.listed, &pair);
}

void StructurePass::ReverseUnwalkedPair(int listedParent, int otherParent, const char* listedName,
                                        const char* otherName, const LevelStack& descent) {
  // The second tree's folder is listed: the forward paths are swapped.
  std::string& listedPath = otherPath_;
  std::string& otherPath = listedPath_;
  if (findings_.Reported(listedPath)) return;
  PlatformListing listing(platform_);
  if (!Listed(platform_.OpenListing(listedParent, listedName, listing.Out()), listedPath)) return;
  if (descent.LeadsBack(listing.Get().Fd())) return;  // a loop back to a folder of the descent
  if (HoldsOnly(listing, listedPath, Matches{})) return;
  PlatformFd other(platform_);
  if (!Searchable(platform_.OpenFolderReference(otherParent, otherName, other.Out()), otherPath))
    return;
  ReportExtras(listing, listedPath, other.Get(), otherPath);
}

void StructurePass::ReportMerged(int firstFd, int secondFd, std::string& secondPath) {
  if (firstFd < 0 || secondFd < 0) return;
  std::vector<std::string> first, second;
  if (!ListNames(firstFd, &first) || !ListNames(secondFd, &second)) return;
  // The second's names are searched through their positions in byte order, and the first's
  // once sorted in place, rather than through sets of copies: a folder of a million names
  // is held once.
  std::vector<std::uint32_t> secondOrder(second.size());
  for (std::uint32_t i = 0; i < secondOrder.size(); ++i) secondOrder[i] = i;
  std::sort(secondOrder.begin(), secondOrder.end(),
            [&second](std::uint32_t a, std::uint32_t b) { return second[a] < second[b]; });
  const auto secondLists = [&second, &secondOrder](const std::string& name) {
    const auto at = std::lower_bound(
        secondOrder.begin(), secondOrder.end(), name,
        [&second](std::uint32_t i, const std::string& n) { return second[i] < n; });
    return at != secondOrder.end() && second[*at] == name;
  };
  // The first tree's names that the second folder does not list but finds, by the listed
  // name that they fold to. A lookup does not say which entry it found: FUSE file systems
  // give each spelling an inode number of its own.
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& name : first) {
    if (Stopped()) return;
    if (secondLists(name)) continue;
    FileStatus status;
    if (Look(secondFd, name.c_str(), &status) != Lookup::Found) continue;
    if (std::optional<std::string> folded = FoldedForm(name, true)) found[*folded].push_back(name);
  }
  if (found.empty()) return;
  std::vector<std::uint32_t>().swap(secondOrder);
  std::sort(first.begin(), first.end());
  const bool foldsCase = FoldsCase(platform_, state_.fileSystems, secondFd);
  // The second folder's first listed name of each form found, its names folded once.
  std::unordered_map<std::string, const std::string*> listedOf;
  for (const std::string& candidate : second)
    if (std::optional<std::string> folded = FoldedForm(candidate, true);
        folded && found.contains(*folded))
      listedOf.try_emplace(std::move(*folded), &candidate);
  for (auto& [folded, names] : found) {
    const auto at = listedOf.find(folded);
    if (at == listedOf.end()) continue;
    const std::string* listed = at->second;
    // Where the first tree holds the listed name too, every other name was merged into it;
    // else the file system paired the first of them, in byte order, as --ignore-case would.
    std::sort(names.begin(), names.end());
    const std::size_t pairedByLookup =
        std::binary_search(first.begin(), first.end(), *listed) ? 0 : 1;
    for (std::size_t i = pairedByLookup; i < names.size(); ++i) {
      FileStatus status;
      const bool folder =
          platform_.Stat(firstFd, names[i].c_str(), true, &status) == 0 && status.IsFolder();
      ChildPath child(secondPath, names[i].c_str());
      findings_.Report(MergedFinding(folder, secondPath, names[i], *listed, foldsCase));
    }
  }
}

bool StructurePass::Listed(int err, const std::string& path) {
  if (err && !IsAbsence(err)) findings_.ReportUnlistable(path);
  return err == 0;
}

bool StructurePass::Searchable(int err, const std::string& path) {
  if (err && !IsAbsence(err)) {
    findings_.ReportUnlistable(path);
    return false;
  }
  return true;
}

bool StructurePass::HoldsOnly(PlatformListing& listing, const std::string& path,
                              const FolderPair& pair) {
  // The name pairing listed the folder already: its names are known, and the listing is
  // left at its start.
  if (pair.counterpartListed) return *pair.counterpartListed == pair.matched;
  return HoldsOnly(listing, path, pair.matched);
}

bool StructurePass::HoldsOnly(PlatformListing& listing, const std::string& path,
                              const Matches& expected) {
  Matches listedHere;
  for (;;) {
    if (Stopped()) return true;
    FolderEntry entry;
    int next = platform_.NextEntry(listing.Get(), &entry);
    if (next == 0) break;
    if (next < 0) {
      findings_.ReportUnlistable(path);
      return true;
    }
    if (!IsDots(entry.name) && !state_.PassesOver(listing.Get().Fd(), entry))
      listedHere.Add(entry.name, state_.namesKey);
  }
  if (listedHere == expected || Stopped()) return true;
  platform_.RewindListing(listing.Get());
  return false;
}

void StructurePass::ReportExtras(PlatformListing& listing, std::string& listedPath, int otherFd,
                                 std::string& otherPath, FolderPair* pair) {
  const int listedFd = listing.Get().Fd();
  // The names are paired (or explained) at the first entry that the first tree lacks.
  FolderPair own("", "");
  FolderPair& names = pair ? *pair : own;
  // The names that the forward call found here, as far as this listing tells.
  Matches common;
  // A large folder is told from the first folder's names, listed once and held as keyed
  // hashes, rather than by a lookup per name: only a name that it lacks is looked up, and
  // explained only where a name there may fold alike.
  std::optional<ListedNames> firstNames;
  if (pair && pair->matched.count >= kLookupsAtMost && otherFd >= 0) {
    firstNames.emplace(pair->matched.count, state_.namesKey);
    if (ListNames(otherFd, [&](std::string_view name) { firstNames->Add(name); }))
      firstNames->Seal();
    else
      firstNames.reset();
  }
  for (;;) {
    if (Stopped()) return;
    FolderEntry entry;
    int next = platform_.NextEntry(listing.Get(), &entry);
    if (next == 0) break;
    if (next < 0) {
      findings_.ReportUnlistable(listedPath);
      return;
    }
    if (IsDots(entry.name) || state_.PassesOver(listedFd, entry)) continue;
    FileStatus otherStatus;
    const Lookup found = firstNames && firstNames->Holds(entry.name)
                             ? Lookup::Found
                             : Look(otherFd, entry.name, &otherStatus);
    if (found == Lookup::Failed) {
      findings_.ReportUnlistable(otherPath);
      return;
    }
    ChildPath listedChild(listedPath, entry.name);
    if (found == Lookup::Found) {
      // What the forward call found of another kind is EXTRA as well as MISSING.
      if (!OfOtherKind(listedPath)) {
        common.Add(entry.name, state_.namesKey);
        continue;
      }
      findings_.Report(Extra(listedFd, entry, listedPath, nullptr, names));
      continue;
    }
    // A name paired with one spelt otherwise was checked by the forward call, unless the two
    // were of different kinds; so was the name that a lookup folding case found.
    if (names.names && names.names->mergesRead && names.names->PairedByLookup(entry.name)) {
      common.Add(entry.name, state_.namesKey);
      continue;
    }
    const bool alike = !firstNames || state_.names.Pairs() || firstNames->MayHoldAlike(entry.name);
    const NamePartner* partner = alike ? Partner(names, otherFd, listedFd, 1, entry.name) : nullptr;
    if (Stopped()) return;
    if (partner && partner->paired && !OfOtherKind(listedPath)) {
      common.Add(entry.name, state_.namesKey);
      continue;
    }
    findings_.Report(Extra(listedFd, entry, listedPath, partner, names));
  }
  // The forward call found names that this folder does not list, where it was not known to
  // fold case: names merged into others, whose lookups found them all.
  if (pair && !(pair->names && pair->names->mergesRead) && common != pair->matched)
    ReportMerged(otherFd, listedFd, listedPath);
}

Finding StructurePass::Extra(int listedFd, const FolderEntry& entry, const std::string& path,
                             const NamePartner* partner, const FolderPair& names) {
  // Only the finding asks what the entry is.
  FileStatus followed;
  bool followedRead = false;
  const bool folder = IsFolder(listedFd, entry, &followed, &followedRead);
  Finding finding = Unmatched(FindingKind::Extra, folder, path, partner, names);
  // A link whose target could not be read leads nowhere, as the checks take it.
  // Without following links, the status read is the entry's own.
  FileStatus own;
  if (!folder && followedRead && state_.noDereference)
    finding.link = followed.IsLink();
  else if (!folder && !followedRead && (entry.type == DT_LNK || entry.type == DT_UNKNOWN))
    finding.link = entry.type == DT_LNK ||
                   (platform_.Stat(listedFd, entry.name, false, &own) == 0 && own.IsLink());
  return finding;
}

}  // namespace kelvara
