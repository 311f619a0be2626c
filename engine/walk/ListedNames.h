// The names of a large folder as the reverse call of a pair holds them: keyed hashes of the
// names, and a filter of the forms they fold to, so that the second folder's names are told
// from the first folder's without a lookup each, and a name that no name of the first
// folder folds alike with needs no listing to explain it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvara {

class ListedNames {
 public:
  // For a folder of about `expected` names; hashed under `key`.
  ListedNames(std::size_t expected, std::uint64_t key);

  // Adds one name of the folder. Call Seal once all are in.
  void Add(std::string_view name);
  void Seal();
  // Whether the folder holds `name` (two names of one 64-bit keyed hash count as one).
  bool Holds(std::string_view name) const;
  // False only when no name of the folder is `name` under simple case folding after NFC,
  // which every name alike in NFC is too; a name that is not UTF-8 is like none.
  bool MayHoldAlike(std::string_view name) const;

 private:
  static constexpr int kBucketBits = 16;
  std::uint64_t FoldedHash(std::string_view name, bool* valid) const;
  void Bits(std::uint64_t hash, std::size_t bits[3]) const;

  std::uint64_t key_;
  std::vector<std::uint64_t> hashes_;  // sorted once sealed
  std::vector<std::uint32_t> starts_;  // by the hashes' top bits, where each bucket starts
  std::vector<std::uint64_t> folded_;  // the filter: about 8 bits per name, 3 set by each
};

}  // namespace kelvara
