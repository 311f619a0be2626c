// The names and types of one folder's entries.
#include "walk/FolderIndex.h"

#include <cstring>

namespace kelvara {

std::uint32_t FolderIndex::Hash(std::string_view name) {
  // Eight bytes at a time: names are short, and a byte-wise hash costs as much as a lookup.
  std::uint64_t h = 0x9e3779b97f4a7c15u ^ name.size();
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + at, 8);
    h = (h ^ word) * 0xbf58476d1ce4e5b9u;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, name.data() + at, name.size() - at);
  h = (h ^ tail) * 0x94d049bb133111ebu;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void FolderIndex::Add(std::string_view name, unsigned char type) {
  if (slots_.empty()) {
    names_.reserve(2048);
    slots_.reserve(64);
  }
  slots_.push_back(Slot{static_cast<std::uint32_t>(names_.size() + 1), Hash(name)});
  names_.push_back(static_cast<char>(type));
  names_.append(name);
  names_.push_back('\0');
}

void FolderIndex::Seal() {
  // slots_ holds the entries in listing order until now; they move to their places.
  std::vector<Slot> entries;
  entries.swap(slots_);
  std::size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (const Slot& entry : entries) {
    std::size_t i = entry.hash & mask;
    while (slots_[i].offset != 0) i = (i + 1) & mask;
    slots_[i] = entry;
  }
  sealed_ = true;
}

int FolderIndex::Find(std::string_view name) const {
  if (!sealed_ || slots_.empty()) return -1;
  const std::uint32_t hash = Hash(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].offset != 0; i = (i + 1) & mask) {
    if (slots_[i].hash != hash) continue;
    const char* entry = names_.data() + slots_[i].offset - 1;
    // strncmp stops at the end of the shorter name; the terminator tells equal lengths.
    if (std::strncmp(entry + 1, name.data(), name.size()) == 0 && entry[1 + name.size()] == '\0')
      return static_cast<unsigned char>(entry[0]);
  }
  return -1;
}

void FolderIndex::Clear() {
  std::string().swap(names_);
  std::vector<Slot>().swap(slots_);
  sealed_ = false;
}

}  // namespace kelvara
