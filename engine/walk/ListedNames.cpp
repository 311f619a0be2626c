// A large folder's names as hashes and a filter of their folded forms.
#include "walk/ListedNames.h"

#include <algorithm>
#include <optional>
#include <string>

#include "checks/NameForms.h"
#include "walk/FolderPair.h"

namespace kelvara {

// Folds with FoldedForm(name, true) and hashes the result under ~key_, so a folded hash is not the
// exact hash that key_ gives the same bytes. A name that does not fold sets *valid to false and
// returns 0, and callers must ignore that 0.
std::uint64_t ListedNames::FoldedHash(std::string_view name, bool* valid) const {
  const std::optional<std::string> folded = FoldedForm(name, true);
  *valid = folded.has_value();
  return folded ? Matches::Hash(*folded, ~key_) : 0;
}

ListedNames::ListedNames(std::size_t expected, std::uint64_t key) : key_(key) {
  std::size_t words = 1;
  while (words * 64 < expected * 8) words *= 2;
  folded_.assign(words, 0);
  // Room for a few names more than expected, so that the hashes are not copied to twice the room.
  hashes_.reserve(expected + expected / 16 + 64);
}

void ListedNames::Bits(std::uint64_t hash, std::size_t bits[3]) const {
  // The bit count is 64 times a power of two, so this mask keeps each position inside the filter.
  const std::size_t mask = folded_.size() * 64 - 1;
  for (int i = 0; i < 3; ++i) {
    // Each round mixes in its index, so the three positions come from different values; the bits
    // above the lowest 20 are the ones used.
    hash = hash * 0x9e3779b97f4a7c15u + static_cast<std::uint64_t>(i);
    bits[i] = static_cast<std::size_t>(hash >> 20) & mask;
  }
}

void ListedNames::Add(std::string_view name) {
  // The exact hash is kept even for a name that does not fold; only the filter passes it over.
  hashes_.push_back(Matches::Hash(name, key_));
  bool valid = false;
  const std::uint64_t folded = FoldedHash(name, &valid);
  if (!valid) return;
  std::size_t bits[3];
  Bits(folded, bits);
  for (std::size_t bit : bits) folded_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void ListedNames::Seal() {
  // Holds depends on Seal having run: it needs the hashes in order and the bucket starts built
  // from them.
  std::sort(hashes_.begin(), hashes_.end());
  starts_.assign((std::size_t{1} << kBucketBits) + 1, 0);
  // Each bucket is counted one place up, so the running sum below turns starts_[b] into the first
  // index of bucket b and starts_[b + 1] into its end.
  for (std::uint64_t hash : hashes_) ++starts_[(hash >> (64 - kBucketBits)) + 1];
  for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
}

bool ListedNames::Holds(std::string_view name) const {
  const std::uint64_t hash = Matches::Hash(name, key_);
  const std::size_t bucket = hash >> (64 - kBucketBits);
  // Only the hashes that share the top 16 bits are searched.
  return std::binary_search(hashes_.begin() + starts_[bucket],
                            hashes_.begin() + starts_[bucket + 1], hash);
}

bool ListedNames::MayHoldAlike(std::string_view name) const {
  bool valid = false;
  const std::uint64_t hash = FoldedHash(name, &valid);
  if (!valid) return false;
  std::size_t bits[3];
  Bits(hash, bits);
  // Any clear bit proves that no added name folds to this one. All three set can still be a chance
  // collision.
  for (std::size_t bit : bits)
    if (!(folded_[bit / 64] & (std::uint64_t{1} << (bit % 64)))) return false;
  return true;
}

}  // namespace kelvara
