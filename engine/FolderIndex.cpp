// The names and types of one folder's entries.
#include "FolderIndex.h"

#include <cstring>

namespace kelvara {

// Hashes with 32-bit FNV-1a; Seal and Find must both use this function for the stored hashes to
// match.
std::uint32_t FolderIndex::Hash(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a: names are short, and this is quick on them
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// Each record is one type byte, the name, then a NUL. So a record at offset `at` with a name of
// length L holds its name at at+1, and the next record starts at at+L+2. Seal relies on this
// layout.
void FolderIndex::Add(std::string_view name, unsigned char type) {
  names_.push_back(static_cast<char>(type));
  names_.append(name);
  names_.push_back('\0');
  ++count_;
}

// Must follow the last Add. Until it runs, Find answers -1 for every name.
void FolderIndex::Seal() {
  // Uses a power of two of at least 16 and at least twice the count, so the table is never more
  // than half full and probing always reaches an empty slot. For example, 20 names give 16 → 32 →
  // 64 slots.
  std::size_t size = 16;
  while (size < 2 * count_) size *= 2;
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (std::size_t at = 0; at < names_.size();) {
    const char* name = names_.data() + at + 1;
    const std::size_t length = std::strlen(name);
    const std::uint32_t hash = Hash({name, length});
    std::size_t i = hash & mask;
    while (slots_[i].offset != 0) i = (i + 1) & mask;
    // Stores at+1, the name's position, which is never 0, so an offset of 0 can mark an empty
    // slot.
    slots_[i] = Slot{static_cast<std::uint32_t>(at + 1), hash};
    at += length + 2;
  }
}

// Returns the type byte (0 to 255) of `name`, or -1 when it is absent. The stored hash is compared
// before the bytes.
int FolderIndex::Find(std::string_view name) const {
  if (slots_.empty()) return -1;
  const std::uint32_t hash = Hash(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].offset != 0; i = (i + 1) & mask) {
    if (slots_[i].hash != hash) continue;
    const char* entry = names_.data() + slots_[i].offset - 1;
    if (std::string_view(entry + 1) == name) return static_cast<unsigned char>(entry[0]);
  }
  return -1;
}

// Swapping with empty containers gives their memory back. Find returns -1 until the next Seal.
void FolderIndex::Clear() {
  std::string().swap(names_);
  std::vector<Slot>().swap(slots_);
  count_ = 0;
}

}  // namespace kelvara
