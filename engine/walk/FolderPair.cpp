// The paths of folder pairs, built from their names.
#include "walk/FolderPair.h"

#include "walk/EntryNames.h"

namespace kelvara {

void PairPaths::Reach(const std::shared_ptr<FolderPair>& pair) {
  if (reached_ == pair) return;
  // Up from both pairs to the first pair they share, which the paths run through already:
  // only the names below it change. Both chains are held, so no pair on them is a new one
  // at an old one's address.
  const FolderPair* from = reached_.get();
  const FolderPair* to = pair.get();
  below_.clear();
  while (to && (!from || to->depth > from->depth)) {
    below_.push_back(to);
    to = to->parent.get();
  }
  while (from && to && from->depth > to->depth) from = from->parent.get();
  while (from && to && from != to) {
    below_.push_back(to);
    to = to->parent.get();
    from = from->parent.get();
  }
  const std::size_t keep = to ? to->depth + 1 : 0;
  if (keep < sizes_.size()) {
    listed.resize(sizes_[keep].first);
    other.resize(sizes_[keep].second);
    sizes_.resize(keep);
  }
  for (auto step = below_.rbegin(); step != below_.rend(); ++step) {
    const FolderPair& next = **step;
    sizes_.emplace_back(static_cast<std::uint32_t>(listed.size()),
                        static_cast<std::uint32_t>(other.size()));
    if (next.depth == 0) {
      listed = next.ListedName();
      other = next.OtherName();
    } else {
      Append(listed, next.ListedName());
      Append(other, next.OtherName());
    }
  }
  reached_ = pair;
}

}  // namespace kelvara
