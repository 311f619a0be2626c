// The structure pass over a pair of folder trees: MISSING and EXTRA entries, and the status
// check of every common file.
//
// The forward walk lists the first tree and reports what the second lacks; every common
// folder pair then gets its reverse call, which lists the second tree's folder and reports
// what the first lacks. The reverse call of a pair that was walked comes at the pair's end,
// behind its files, with the descriptors that the walk popped; that of a pair not walked
// comes at once.
#pragma once

#include <optional>
#include <string>

#include "walk/ForwardWalk.h"
#include "walk/MetadataPairs.h"

namespace kelvara {

class StructurePass final : public ForwardWalk {
 public:
  StructurePass(VerifyState& state, WindowPort& port) : ForwardWalk(state, port) {}

  // The reverse call of the tops: lists `listedTop` (of the second tree) and reports
  // what `otherTop` lacks, descending nothing. Worker thread.
  void ReverseTops(const std::string& listedTop, const std::string& otherTop);

 private:
  // A folder pair found to hold this many names or more has the first folder's names listed
  // for its reverse call, rather than one lookup each.
  static constexpr std::uint64_t kLookupsAtMost = 4096;

  int OpenCounterpart(LevelStack& stack, const FileStatus* looked) override;
  void FolderFound(Level& level, const char* name, const char* otherName,
                   const FileStatus& other) override;
  void FolderNotWalked(Level& level, const char* name, const char* otherName,
                       int walkableTree) override;
  void FolderAbsent(Level& level, const char* name, Lookup found) override;
  bool FolderNotEntered(const LevelStack& stack, int listedParent, int otherParent,
                        const char* name, const char* otherName) override;
  void LevelPopped(const LevelStack& stack, PoppedLevel& popped) override;
  void CheckAhead(BatchEntry& file, int thread) override;
  void SettleFile(FolderPair& pair, PairPaths& paths, BatchEntry& file) override;
  void SettleEnd(Pending& end, bool reports) override;
  void TopSettled(const std::shared_ptr<FolderPair>& top) override;
  // A file whose counterpart lacks its name: paired with one spelt otherwise, or MISSING.
  void SettleAbsentFile(FolderPair& pair, PairPaths& paths, BatchEntry& file);
  // With compareMetadata: reads the metadata of the pair `name` under `listedFd` and
  // `otherName` under `otherFd` (through links), whose statuses that way are `statuses`, and
  // queues what differs of them as a finding of `otherPath`, where the walk meets the pair.
  // Worker thread.
  void CompareFolderMetadata(int listedFd, const char* name, int otherFd, const char* otherName,
                             const std::string& listedPath, const std::string& otherPath);
  // Reports the targets of two links taken as links (--no-dereference) when they differ.
  void ReportLinkTargets(const PairPaths& paths, const EntryMetadata (&links)[2]);
  // Reads the targets of the two links `names` under `fds` into `links`.
  void ReadLinkTargets(const int (&fds)[2], const char* const (&names)[2],
                       EntryMetadata (&links)[2]);
  // Reports what differs of the metadata of a file pair whose status check found nothing.
  void ReportFileMetadata(const PairPaths& paths, const BatchEntry& file);
  // The MISSING finding at `path` of a file of the listing whose counterpart is of another
  // kind.
  Finding MissingFile(const std::string& path, const BatchEntry& file);
  // The EXTRA finding at `path` of the listing's entry `entry` (of the folder open as
  // `listedFd`), explained by `partner` (Partner) when given.
  Finding Extra(int listedFd, const FolderEntry& entry, const std::string& path,
                const NamePartner* partner, const FolderPair& names);

  // The reverse call of a walked pair at its end, with the popped level's descriptors.
  void ReversePoppedPair(Pending& end);
  // The reverse call of the common folder `listedName` (of the second tree; `otherName` in
  // the first) that was not walked, whose parents are open; it matched nothing, and it asks
  // `descent` whether it loops.
  void ReverseUnwalkedPair(int listedParent, int otherParent, const char* listedName,
                           const char* otherName, const LevelStack& descent);

  // A name of `pair` that the forward call found: what the second folder lists it as.
  void Found(FolderPair& pair, const std::string& name);
  // The MISSING finding of the first tree's `name`, which the second folder of `pair` merged
  // into another (MergedInto), at `path`.
  static Finding Merged(bool folder, const std::string& path, const FolderPair& pair,
                        const std::string& name);
  // The MISSING finding at `path` of the first tree's `name`, merged into the second's
  // `into`, where the second folder folds case (`foldsCase`) or not.
  static Finding MergedFinding(bool folder, const std::string& path, const std::string& name,
                               const std::string& into, bool foldsCase);
  // Notes the second tree's entry at `path`, reported MISSING (of another kind than its
  // counterpart: `otherKind`) or of another SIZE, for the reverse calls and the data pass.
  void NoteReported(const std::string& path, bool otherKind);
  // Notes the pair whose second entry is at `path` when its status check, `read`, reported
  // a status that could not be read or another SIZE.
  void NoteStatusReported(const std::string& path, const StatusReading& read);
  // Whether the second tree's entry at `path`, present in the first, was of another kind.
  bool OfOtherKind(const std::string& path) const;
  // Reports as MISSING each name of the first tree's folder (open as `firstFd`) that the
  // second's (`secondFd`, at `secondPath`) does not list but whose lookup finds an entry that
  // another of the first tree's names stands for: names that a case-insensitive copy merged
  // into one, whose lookups all succeed. Called where the second folder was not known to
  // fold case, yet the forward call found names that it does not list.
  void ReportMerged(int firstFd, int secondFd, std::string& secondPath);
  // Whether the folder `name` under `parentFd` lists an entry that the run does not pass
  // over; nothing when it cannot be listed for another reason than its absence.
  std::optional<bool> HoldsEntries(int parentFd, const char* name);
  // Whether the folder `path`, whose opening for listing gave `err`, is open; a failure is
  // reported unless the folder is absent, which leaves nothing to list.
  bool Listed(int err, const std::string& path);
  // False when the folder `path`, whose opening gave `err`, is there but cannot be opened
  // (reported); an absent folder lacks every entry.
  bool Searchable(int err, const std::string& path);
  // True when `listing` holds exactly what the forward call matched: nothing to report (so
  // too when it fails, reported, or a stop comes). Otherwise it is rewound for the search.
  bool HoldsOnly(PlatformListing& listing, const std::string& path, const Matches& expected);
  // The same of the counterpart of a walked pair, from what the name pairing's listing of it
  // found where it listed the folder whole.
  bool HoldsOnly(PlatformListing& listing, const std::string& path, const FolderPair& pair);
  // Reports as EXTRA each entry of `listing` (at `listedPath`) that the folder open as
  // `otherFd` (at `otherPath`; -1 when absent) lacks, unless the run pairs it with a name
  // spelt otherwise there. `pair`: the folder pair, when the forward call made one; where
  // it found names that the listing lacks, the names merged are reported after.
  void ReportExtras(PlatformListing& listing, std::string& listedPath, int otherFd,
                    std::string& otherPath, FolderPair* pair = nullptr);

  MetadataPairs metadata_{state_};
};

}  // namespace kelvara
