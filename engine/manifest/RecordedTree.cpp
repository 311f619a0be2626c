// The recorded tree's entries and their lookup by name.
#include "manifest/RecordedTree.h"

#include <algorithm>

namespace kelvara {

std::uint32_t RecordedTree::Add(std::uint32_t parent, std::string_view name,
                                const RecordedEntry& entry, std::string_view linkTarget) {
  RecordedEntry& added = entries_.emplace_back(entry);
  added.parent = parent;
  added.nameAt = static_cast<std::uint32_t>(names_.size());
  added.nameSize = static_cast<std::uint32_t>(name.size());
  added.targetSize = static_cast<std::uint32_t>(linkTarget.size());
  names_ += name;
  names_ += linkTarget;
  if (parent != kNone) ++entries_[parent].childCount;
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

std::uint32_t RecordedTree::AddFileSystem(std::string type) {
  fileSystems_.push_back(std::move(type));
  return static_cast<std::uint32_t>(fileSystems_.size() - 1);
}

bool RecordedTree::Seal() {
  std::uint32_t at = 0;
  for (RecordedEntry& entry : entries_) {
    entry.childrenAt = at;
    at += entry.childCount;
    entry.childCount = 0;  // counted again as the children are placed
  }
  children_.resize(at);
  for (std::uint32_t index = 1; index < entries_.size(); ++index) {
    RecordedEntry& parent = entries_[entries_[index].parent];
    children_[parent.childrenAt + parent.childCount++] = index;
  }
  byName_ = children_;
  bool unique = true;
  for (const RecordedEntry& entry : entries_) {
    auto first = byName_.begin() + entry.childrenAt;
    auto last = first + entry.childCount;
    std::sort(first, last, [this](std::uint32_t a, std::uint32_t b) { return Name(a) < Name(b); });
    unique = unique && std::adjacent_find(first, last, [this](std::uint32_t a, std::uint32_t b) {
                         return Name(a) == Name(b);
                       }) == last;
  }
  return unique;
}

std::string_view RecordedTree::Name(std::uint32_t index) const {
  const RecordedEntry& entry = entries_[index];
  return std::string_view(names_).substr(entry.nameAt, entry.nameSize);
}

std::string_view RecordedTree::LinkTarget(std::uint32_t index) const {
  const RecordedEntry& entry = entries_[index];
  return std::string_view(names_).substr(entry.nameAt + entry.nameSize, entry.targetSize);
}

std::uint32_t RecordedTree::Child(std::uint32_t folder, std::string_view name) const {
  const RecordedEntry& entry = entries_[folder];
  auto first = byName_.begin() + entry.childrenAt;
  auto last = first + entry.childCount;
  auto found = std::lower_bound(first, last, name, [this](std::uint32_t index, std::string_view n) {
    return Name(index) < n;
  });
  return found != last && Name(*found) == name ? *found : kNone;
}

}  // namespace kelvara
