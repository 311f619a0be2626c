// The names of one pair of folders that have no exact counterpart, and what the other side
// holds for each: the name it pairs with when the run is asked to pair names that differ in
// Unicode form or in case, or else a name that explains its absence.
//
// Built from both folders' listings, and only for a pair where some name went unmatched, so
// that a copy whose names all match costs nothing. The same listings give the same answer
// to the forward and the reverse call, whichever asks first.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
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

class NamePairing {
 public:
  // `names[0]` are the names that the folder of the first tree lists (after what the run
  // passes over), `names[1]` those of the second tree's folder.
  //
  // With rules that pair, the unmatched names of each side are grouped by their form under
  // the rules; within a group the names of each side are taken in byte order and paired
  // one with one, the first with the first. A name left over (two names of one side that
  // the other holds as one) is not paired, and is explained instead. A name that is not
  // valid UTF-8 pairs with nothing.
  NamePairing(std::vector<std::string> first, std::vector<std::string> second,
              const NameRules& rules);

  // What side `side` (0: the first tree) has on the other for its `name`, which has no exact
  // counterpart there; nullptr when nothing. Any thread, once built.
  const NamePartner* Partner(int side, std::string_view name) const;

  // Whether the second tree's folder is known to keep names without regard to case.
  bool secondFoldsCase = false;

 private:
  std::unordered_map<std::string, NamePartner> partners_[2];
};

// Whether the folder open as `fd` is known to keep one name per spelling in any case: it
// lies on vfat, exfat, NTFS (ntfs, ntfs3, or ntfs-3g as fuseblk), an SMB share (cifs,
// smb3), or it is an ext4 or f2fs folder with the casefold flag. Worker thread.
bool FoldsCase(Platform& platform, FileSystems& fileSystems, int fd);

}  // namespace kelvara
