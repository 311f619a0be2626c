// The structure pass's metadata check of the pairs it meets: what differs of each pair's
// mode, owners and attributes (EntryMetadata.h), where both sides' file systems keep them,
// and how the pair's files stand in their trees' hard-link groups.
//
// Hard links are compared as groups: a file of several names on either side is remembered
// by its device and inode with the pair it was first met in, and every later name of it
// must pair with the same file on the other side. A copy that split a group (two files
// where one was) or joined two files into one names the pair where it shows. Only files
// of more than one name are held, so memory grows with those alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks/EntryMetadata.h"

namespace kelvara {

struct VerifyState;

class MetadataPairs {
 public:
  // The device under which a record that holds no metadata is noted in the state's
  // metadataNotCompared, as a mount of type "manifest" with the attribute "metadata".
  static constexpr std::uint64_t kRecordsNone = ~std::uint64_t{0};

  explicit MetadataPairs(VerifyState& state) : state_(state) {}

  // What differs of the pair `firstPath` / `secondPath`, whose statuses through links are
  // `first` and `second` and whose metadata was read as `metadata`; a pair reached through a
  // link on either side (`throughLink`) is in no hard-link group. Notes the mounts that
  // keep none of an attribute in the state's metadataNotCompared. Worker thread, in walk
  // order.
  std::vector<AttributeDifference> Compare(const std::string& firstPath,
                                           const std::string& secondPath, const FileStatus& first,
                                           const FileStatus& second,
                                           const EntryMetadata (&metadata)[2], bool throughLink);

 private:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  struct Member {
    Identity partner;      // the other side's file that it paired with first
    std::string paths[2];  // that pair's paths
  };
  // Whether tree `tree`'s mount `device` keeps owners and modes, noted if not.
  bool KeepsOwners(int tree, std::uint64_t device);
  void NoteNotCompared(int tree, std::uint64_t device, std::vector<std::string> attributes);
  // The hard-link difference of the pair, if any.
  std::optional<AttributeDifference> LinkDifference(const std::string& firstPath,
                                                    const std::string& secondPath,
                                                    const FileStatus& first,
                                                    const FileStatus& second);

  VerifyState& state_;
  std::map<Identity, Member> groups_[2];
};

}  // namespace kelvara
