// The metadata check of the pairs the structure pass meets.
#include "walk/MetadataPairs.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "checks/RecordedData.h"
#include "report/VerifyState.h"

namespace kelvara {
namespace {

// File systems that keep no owners, modes or hard links of their own: every file shows the
// mount's (FAT and exFAT, in the kernel or through FUSE; NTFS through ntfs-3g, which gives
// every file the mounting user unless it is given a user mapping; SMB shares).
bool KeepsNoOwners(std::string_view type) {
  for (std::string_view none : {"vfat", "msdos", "exfat", "fuse.fusefat", "fuse.exfat", "fuseblk",
                                "fuse.ntfs-3g", "cifs", "smb3"})
    if (type == none) return true;
  return false;
}

}  // namespace

void MetadataPairs::NoteNotCompared(int tree, std::uint64_t device,
                                    std::vector<std::string> attributes) {
  auto [at, added] = state_.metadataNotCompared.try_emplace(std::pair(tree, device));
  if (added) at->second.type = state_.fileSystems.Type(*state_.platform, device);
  for (std::string& attribute : attributes) {
    bool known = false;
    for (const std::string& noted : at->second.attributes) known = known || noted == attribute;
    if (!known) at->second.attributes.push_back(std::move(attribute));
  }
}

bool MetadataPairs::KeepsOwners(int tree, std::uint64_t device) {
  if (!KeepsNoOwners(state_.fileSystems.Type(*state_.platform, device))) return true;
  NoteNotCompared(tree, device, {"mode", "owner", "group", "hardlinks"});
  return false;
}

std::vector<AttributeDifference> MetadataPairs::Compare(
    const std::string& firstPath, const std::string& secondPath, const FileStatus& first,
    const FileStatus& second, const EntryMetadata (&metadata)[2], bool throughLink) {
  // A record that holds no metadata has none of it compared, said once for the record.
  bool recordsNone = false;
  for (int tree : {0, 1})
    if (state_.recorded && state_.recorded->RecordsNoMetadata(tree)) {
      state_.metadataNotCompared.try_emplace(std::pair(tree, kRecordsNone),
                                             VerifyState::NotCompared{"manifest", {"metadata"}});
      recordsNone = true;
    }
  if (recordsNone) return {};
  MetadataScope scope;
  // Both sides are noted, whichever keeps none.
  const bool firstKeeps = KeepsOwners(0, first.device), secondKeeps = KeepsOwners(1, second.device);
  scope.owners = firstKeeps && secondKeeps;
  const FileStatus* statuses[2] = {&first, &second};
  for (int tree : {0, 1}) {
    const int err = metadata[tree].attributesError;
    if (err == ENOTSUP) NoteNotCompared(tree, statuses[tree]->device, {"xattr"});
    // Attributes that could not be read are not taken for none (a file's failure is its
    // finding, reported before).
    if (err) scope.attributes = false;
  }
  std::vector<AttributeDifference> differs =
      MetadataDifferences(*state_.platform, metadata[0], metadata[1], scope);
  if (scope.owners && !throughLink && !first.IsFolder())
    if (std::optional<AttributeDifference> links =
            LinkDifference(firstPath, secondPath, first, second))
      differs.push_back(std::move(*links));
  return differs;
}

std::optional<AttributeDifference> MetadataPairs::LinkDifference(const std::string& firstPath,
                                                                 const std::string& secondPath,
                                                                 const FileStatus& first,
                                                                 const FileStatus& second) {
  const Identity ids[2] = {{first.device, first.inode}, {second.device, second.inode}};
  const bool linked[2] = {first.links > 1, second.links > 1};
  for (int tree : {0, 1}) {
    if (!linked[tree]) continue;
    auto [at, added] =
        groups_[tree].try_emplace(ids[tree], Member{ids[1 - tree], {firstPath, secondPath}});
    if (added || at->second.partner == ids[1 - tree]) continue;
    const std::string(&met)[2] = at->second.paths;
    // The first tree's file met before beside another file of the second: the copy split
    // it; the second tree's met before beside another of the first: the copy joined them.
    if (tree == 0)
      return AttributeDifference{"hardlinks", "", "one file with " + met[0],
                                 "not one file with " + met[1]};
    return AttributeDifference{"hardlinks", "", "not one file with " + met[0],
                               "one file with " + met[1]};
  }
  return std::nullopt;
}

}  // namespace kelvara
