// A pair of common folders as the findings of a walk see it: they may come after the walk
// has left the pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "FolderIndex.h"
#include "NamePairing.h"

namespace kelvara {

// What a forward call found of its counterpart: how many of the listed names the
// counterpart holds, and a digest of the inode numbers they lead to there. When the
// counterpart's own listing has as many entries with the same digest, every one of its
// entries was among those found, so the reverse call of the pair has nothing to report and
// need not look each entry up on the other side.
struct Matches {
  std::uint64_t count = 0;
  std::uint64_t digest = 0;

  void Add(std::uint64_t inode) {
    std::uint64_t z = inode + 0x9e3779b97f4a7c15u;  // splitmix64's finaliser spreads the bits
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    ++count;
    digest += z ^ (z >> 31);
  }
  bool operator==(const Matches&) const = default;
};

struct FolderPair {
  FolderPair(std::string listed, std::string other)
      : listedPath(std::move(listed)), otherPath(std::move(other)) {}
  std::string listedPath, otherPath;
  Matches matched;  // structure pass: what the counterpart holds of the listing
  // Data pass: the counterpart's listing once read (see DataPass::IndexCounterpart).
  enum class Index { Unread, Read, None } indexState = Index::Unread;
  FolderIndex index;
  std::size_t indexBytes = 0;    // what `index` took of the walk's budget
  std::uint32_t fileSystem = 0;  // record pass: the number of the listed folder's file system
  // The pairing of names left unmatched, once one is (ForwardWalk::Names); `namesRead` says
  // whether it was tried, `names` is null when the folders could not be listed.
  bool namesRead = false;
  std::unique_ptr<NamePairing> names;
};

}  // namespace kelvara
