// Random pairs of small folder trees, built on disk from a seed: a first tree and a second
// made from it with changes of every kind that a folder run reports or must pass over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvara::test {

class RandomTreePair {
 public:
  // Builds the first tree `root`/A and the second `root`/B, and `root`/T, which holds what
  // links lead to outside the two trees. Files have sizes around the 51,200-byte block and
  // its multiples; the second tree changes contents with and without their sizes, modified
  // times, the kinds of entries (files, folders, FIFOs and links to files, to folders,
  // dangling, back to the folder holding them or the one above, each into others, and a
  // loop to one of those two folders into one to the other), and locks folders and files
  // (mode 000), and gives some copies of files other permission bits; some files have a
  // second name (a hard link), which the copy keeps or splits into a file of its own. The same seed
  // builds the same trees; the rights only hold for a process that is not root. Some names of the
  // second tree are the first's in another Unicode form (NFD for NFC) or case, and some names of
  // the first tree collide in case with another of theirs.
  RandomTreePair(const std::string& root, std::uint64_t seed);

  const std::string& First() const { return first_; }
  const std::string& Second() const { return second_; }
  // Folders and files made unreadable (mode 000).
  const std::vector<std::string>& Locked() const { return locked_; }
  // What was made and changed, one line each, paths under the root.
  std::string Description() const;

 private:
  // Makes the pair of folders `a` and `b` (either may be "" for a side that has none) and
  // fills them, `depth` levels below the tops.
  void Fill(const std::string& a, const std::string& b, int depth);
  void Entry(const std::string& a, const std::string& b, int depth);
  void Extra(const std::string& b, int depth);

  void File(const std::string& path, const std::string& content, long mtime);
  void Folder(const std::string& path);
  void Link(const std::string& path, const std::string& target);
  void Fifo(const std::string& path, long mtime);
  void Lock(const std::string& path);
  void Note(const std::string& path, const std::string& what);

  std::string Content(std::size_t size);
  std::size_t Size();
  std::uint64_t Next();
  unsigned Pick(unsigned n) { return static_cast<unsigned>(Next() % n); }
  bool Chance(unsigned percent) { return Pick(100) < percent; }

  std::string root_, first_, second_;
  std::uint64_t state_;
  int targets_ = 0;  // names taken under T
  std::vector<std::string> locked_;
  std::vector<std::string> lines_;
};

// Builds the pairs of the seeds asked for, one after the other, each in a temporary folder
// `root` of its own, and gives it to `body`: from KELVARA_SEED (1 by default), KELVARA_TREES
// of them (`trees` by default). When root, the whole process becomes "nobody" first
// (DropRootForGood), so that the locks hold; that each does is checked, and that some pair
// had one once twenty pairs or more were built. Stops at a fatal failure.
void ForEachRandomTreePair(std::uint64_t trees,
                           const std::function<void(std::uint64_t seed, const std::string& root,
                                                    const RandomTreePair& pair)>& body);

}  // namespace kelvara::test
