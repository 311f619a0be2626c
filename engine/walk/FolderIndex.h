// The names and types of one folder's entries, read once from its listing, so that the data
// pass tells the regular files of a counterpart folder without a status read per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class FolderIndex {
 public:
  // Adds one entry of the listing; `type` is its d_type. Call Seal once all are in.
  void Add(std::string_view name, unsigned char type);
  // Makes the entries findable. Call once, after the last Add.
  void Seal();
  // The d_type of the entry named `name` exactly, or -1 when the listing held no such name.
  int Find(std::string_view name) const;
  // Forgets every entry and gives the memory back.
  void Clear();
  // The memory the index holds, in bytes.
  std::size_t Bytes() const { return names_.capacity() + slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint32_t offset = 0;  // of the type byte in names_, plus 1; 0 for an empty slot
    std::uint32_t hash = 0;
  };
  static std::uint32_t Hash(std::string_view name);

  // Each entry: its type byte, its name, a terminating zero.
  std::string names_;
  // Before Seal, one per entry in listing order; after, the table: open addressing, a power
  // of two at least twice the entries.
  std::vector<Slot> slots_;
  bool sealed_ = false;
};

}  // namespace kelvara
