// The names of one pair of folders that have no exact counterpart, and what the other side
// holds for each: the name it pairs with when the run is asked to pair names that differ in
// Unicode form or in case, or else a name that explains its absence.
//
// Asked only for a name that went unmatched, so that a copy whose names all match costs
// nothing; and worked out from the names of both folders that share a form with it, found
// by listing the folders again, rather than from every name's forms: a folder of a million
// names with one missing is listed, not held. A folder of few names is held after its first
// listing; a pair that keeps asking (many unmatched names in large folders) holds both
// folders' names and their forms at once. The same listings give the same answer to the
// forward and the reverse call, whichever asks first.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "report/Finding.h"
#include "report/RunRules.h"

namespace kelvara {

class FileSystems;
class Platform;

// What the other side holds for a name without an exact counterpart.
struct NamePartner {
  std::string name;  // the other side's name
  NameMatch match = NameMatch::None;
  bool paired = false;  // compared as one entry with it; otherwise only an explanation
};

// Hands each name that the folder of side `side` (0: the first tree's) lists, less what the
// run passes over, to `name`; false when the folder cannot be listed.
using NameLister = std::function<bool(int side, const std::function<void(std::string_view)>& name)>;

class NamePairing {
 public:
  // With rules that pair, the unmatched names of each side are grouped by their form under
  // the rules; within a group the names of each side are taken in byte order and paired
  // one with one, the first with the first. A name left over (two names of one side that
  // the other holds as one) is not paired, and is explained instead: by a name of the
  // other side that is the same in NFC, or else under case folding, one without an exact
  // counterpart first. A name that is not valid UTF-8 pairs with nothing.
  // `stop`, when given, is looked at between names: once it is set, the work is left
  // unfinished and no answer is given (nullptr, false).
  explicit NamePairing(const NameRules& rules, const std::atomic<bool>* stop = nullptr)
      : rules_(rules), stop_(stop) {}

  // What side `side` has on the other for its `name`, which has no exact counterpart
  // there; nullptr when nothing, or when a folder cannot be listed. Valid until the next
  // call. Worker thread.
  const NamePartner* Partner(int side, std::string_view name, const NameLister& list);

  // For a second folder that keeps one entry for names that differ only in case, read from
  // both folders' listings once (false when one cannot be listed): of the first tree's
  // names that the second does not list, those that its lookups find as an entry that
  // stands for another name of the first tree. Where the first tree holds the name that
  // the second lists, every other name that folds to it was merged into it; else the first
  // of them in byte order is the one that the lookups pair with it, as --ignore-case would.
  bool ReadMerges(const NameLister& list);
  bool mergesRead = false;
  // The second folder's name that the first tree's `name` was merged into, or nullptr.
  const std::string* MergedInto(std::string_view name) const;
  // The second folder's name for the entry that the lookup of the first tree's `name`, which
  // it does not list, found and compared; nullptr when none.
  const std::string* ListedAs(std::string_view name) const;
  // Whether the second folder's `name`, which the first lacks, is what the lookup of a
  // first tree's name spelt otherwise found and compared.
  bool PairedByLookup(std::string_view name) const {
    return pairedByLookup_.contains(std::string(name));
  }

  // Whether the second tree's folder is known to keep names without regard to case.
  bool secondFoldsCase = false;

  // What the pairing took to answer: the names whose Unicode forms it worked out (a name of
  // plain ASCII is compared without), and the names it holds.
  std::size_t FormsWorkedOut() const { return formsWorkedOut_; }
  std::size_t NamesHeld() const;

 private:
  // The forms that a name shares with the one asked about.
  struct Forms {
    std::optional<std::string> composed, folded, pairing;
  };
  Forms FormsOf(std::string_view name);
  bool SharesAForm(std::string_view name, const Forms& forms);
  // The names of `side` that share a form with `forms`, into `out`; false when the folder
  // cannot be listed.
  bool Gather(int side, const Forms& forms, const NameLister& list, std::vector<std::string>* out);
  using Partners = std::unordered_map<std::string, NamePartner>;
  // The pairing and the explanations of the names of both sides, worked out whole.
  void Work(const std::vector<std::string>& first, const std::vector<std::string>& second,
            Partners out[2]);

  static constexpr std::size_t kHeldBytesAtMost = 256 * 1024;  // a side held after a listing
  static constexpr int kListingsAtMost = 8;  // of sides not held, before both are held whole

  bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  NameRules rules_;
  const std::atomic<bool>* stop_;
  // A side's names, once listed, when they are few.
  struct Side {
    bool listed = false, held = false;
    std::vector<std::string> names;
  };
  Side sides_[2];
  int listings_ = 0;  // of sides not held
  // Answers that took a listing, and those of a pair held whole.
  std::unordered_map<std::string, std::optional<NamePartner>> answers_[2];
  bool whole_ = false;
  std::optional<NamePartner> answer_;  // the last answer worked out
  std::size_t formsWorkedOut_ = 0;
  std::unordered_map<std::string, std::string> mergedInto_;
  std::unordered_map<std::string, std::string> listedAs_;
  std::unordered_set<std::string> pairedByLookup_;
};

// Whether the folder open as `fd` is known to keep one name per spelling in any case: it
// lies on vfat, exfat, NTFS (ntfs, ntfs3, or ntfs-3g as fuseblk), an SMB share (cifs,
// smb3), or it is an ext4 or f2fs folder with the casefold flag. Worker thread.
bool FoldsCase(Platform& platform, FileSystems& fileSystems, int fd);

}  // namespace kelvara
