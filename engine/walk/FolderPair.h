// A pair of common folders as the findings of a walk see it: they may come after the walk
// has left the pair.
//
// A pair holds its two names only, and the pair above it: a tree tens of thousands of levels
// deep would need the square of its depth if each pair held its whole paths. PairPaths
// builds the paths of the pair whose findings are being settled, from the pair last built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "walk/FolderIndex.h"
#include "walk/NamePairing.h"

namespace kelvara {

// What a forward call found of its counterpart: how many of the listed names the
// counterpart holds, and a digest of the names that it holds them under. When the
// counterpart's own listing has as many names with the same digest, every one of its
// entries was among those found, so the reverse call of the pair has nothing to report and
// need not look each entry up on the other side. Names, not inode numbers: two names may
// lead to one entry (a hard link, or a lookup that folds case finding a name spelt
// otherwise), and a FUSE server may give one entry an inode number per spelling. The
// digest is keyed by a number drawn for the run, so that no set of names can be made to
// stand for another.
struct Matches {
  std::uint64_t count = 0;
  std::uint64_t digest = 0;

  void Add(std::string_view name, std::uint64_t key) {
    ++count;
    digest += Hash(name, key);
  }
  bool operator==(const Matches&) const = default;

  // The hash of `name` under `key`.
  static std::uint64_t Hash(std::string_view name, std::uint64_t key) {
    std::uint64_t h = key ^ (name.size() * 0x9e3779b97f4a7c15u);
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, name.data() + at, 8);
      h = Mix(h ^ word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, name.data() + at, name.size() - at);
    return Mix(Mix(h ^ tail) ^ key);
  }

 private:
  static std::uint64_t Mix(std::uint64_t z) {  // splitmix64's finaliser spreads the bits
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
};

struct FolderPair {
  // The top pair, at the two top paths.
  FolderPair(std::string_view listedTop, std::string_view otherTop) {
    HoldNames(listedTop, otherTop);
  }
  // The pair `listed` (`other` in the counterpart) under `above`.
  FolderPair(std::shared_ptr<FolderPair> above, std::string_view listed, std::string_view other)
      : parent(std::move(above)), depth(parent->depth + 1) {
    HoldNames(listed, other);
  }
  // A long chain of pairs held by its deepest one alone goes one pair at a time, not by
  // one destructor call within another.
  ~FolderPair() {
    std::shared_ptr<FolderPair> above = std::move(parent);
    while (above && above.use_count() == 1) above = std::move(above->parent);
  }
  FolderPair(const FolderPair&) = delete;
  FolderPair& operator=(const FolderPair&) = delete;

  // The names under the parent's folders; at the top, the top paths. Each ends in a zero.
  const char* ListedName() const { return names_.c_str(); }
  const char* OtherName() const { return otherAt_ ? names_.c_str() + otherAt_ : names_.c_str(); }

  std::shared_ptr<FolderPair> parent;  // null at the top
  std::uint32_t depth = 0;             // 0 at the top
  std::uint32_t fileSystem = 0;        // record pass: the number of the listed folder's file system
  Matches matched;                     // structure pass: what the counterpart holds of the listing
  // What the counterpart's own listing held, when the name pairing listed it whole: the
  // reverse call holds it against `matched` instead of listing the folder once more.
  std::unique_ptr<Matches> counterpartListed;
  // Data pass: the counterpart's listing once read (see DataPass::IndexCounterpart), made
  // then: most pairs never need one.
  std::unique_ptr<FolderIndex> index;
  std::uint32_t indexBytes = 0;  // what `index` took of the walk's budget
  enum class Index : std::uint8_t { Unread, Read, None } indexState = Index::Unread;
  // The pairing of names left unmatched, once one is, and the names that the second folder
  // merged where it folds case (ForwardWalk::Partner, MergedInto); `namesRead` says whether
  // the second folder was asked whether it folds case.
  bool namesRead = false;
  std::unique_ptr<NamePairing> names;

 private:
  // A deep descent holds a pair for each folder on it: the two names share one string, the
  // counterpart's after the listed one's zero only where it is spelt otherwise (most pairs
  // share one name).
  void HoldNames(std::string_view listed, std::string_view other) {
    const bool same = other == listed;
    otherAt_ = same ? 0 : static_cast<std::uint32_t>(listed.size() + 1);
    // Sized first, the zero between the two names comes with it.
    names_.resize(same ? listed.size() : otherAt_ + other.size());
    listed.copy(names_.data(), listed.size());
    if (!same) other.copy(names_.data() + otherAt_, other.size());
  }
  std::string names_;
  std::uint32_t otherAt_ = 0;  // where the counterpart's name starts in names_; 0: the same
};

// The two paths of a pair, built from the names of the pairs above it. Moving on to another
// pair keeps what the two share, so that reaching the pairs in walk order costs about
// the names that change. Worker thread.
class PairPaths {
 public:
  // The paths of `pair`, valid until the next call; a caller may append to them for a while
  // (ChildPath) but leaves them as they were.
  void Reach(const std::shared_ptr<FolderPair>& pair);
  std::string listed, other;

 private:
  // The pair the paths lead to, which holds the pairs above it; by depth, the size of each
  // path before the name of that depth.
  std::shared_ptr<FolderPair> reached_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_;
  std::vector<const FolderPair*> below_;  // Reach's pairs to add, kept for its next call
};

}  // namespace kelvara
