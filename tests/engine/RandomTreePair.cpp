// Random pairs of small folder trees, built on disk from a seed.
#include "RandomTreePair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "TestSupport.h"

namespace kelvara::test {
namespace {

constexpr std::size_t kBlock = 51200;
constexpr int kDeepest = 3;  // folder levels below the tops

void SetTime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

}  // namespace

RandomTreePair::RandomTreePair(const std::string& root, std::uint64_t seed)
    : root_(root), first_(root + "/A"), second_(root + "/B"), state_(seed) {
  Folder(root_ + "/T");
  Fill(first_, second_, 0);
  // Locked last, deepest first, so that everything beneath is made and stays as made.
  for (const std::string& path : locked_)
    if (chmod(path.c_str(), 0) != 0) throw std::runtime_error("cannot lock " + path);
}

std::string RandomTreePair::Description() const {
  std::string text;
  for (const std::string& line : lines_) text += "  " + line + "\n";
  return text;
}

void RandomTreePair::Fill(const std::string& a, const std::string& b, int depth) {
  Folder(a);
  Folder(b);
  const unsigned entries = depth == 0 ? 4 + Pick(5) : 1 + Pick(4);
  for (unsigned i = 0; i < entries; ++i) {
    const std::string number = std::to_string(i);
    // Most names are the same on both sides; some are spelt otherwise in the second tree,
    // as copies through a Mac (decomposed) or a case-insensitive drive leave them, and some
    // of the first tree collide in case with another name of theirs.
    std::string nameA = "/e" + number, nameB = nameA;
    switch (Pick(16)) {
      case 0:
        nameA = "/\u00e9" + number;   // composed e-acute...
        nameB = "/e\u0301" + number;  // ...decomposed
        break;
      case 1:
        nameA = "/\u00c9t" + number;   // capital E-acute, composed
        nameB = "/e\u0301T" + number;  // small, decomposed, other case
        break;
      case 2:
        nameA = "/E" + number;
        break;
      case 3:
        if (a.empty()) break;
        File(a + "/C" + number, Content(Size()), kStamp);  // collides with "c"
        nameA = nameB = "/c" + number;
        break;
    }
    Entry(a.empty() ? "" : a + nameA, b.empty() ? "" : b + nameB, depth);
    if (!b.empty() && Chance(12)) Extra(b + "/x" + number, depth);
  }
}

void RandomTreePair::Entry(const std::string& a, const std::string& b, int depth) {
  const unsigned kind = Pick(100);
  const bool deeper = depth < kDeepest;
  const std::string target = root_ + "/T/t" + std::to_string(targets_++);
  if (kind < 50 || (!deeper && kind < 85)) {  // a file
    std::string content = Content(Size());
    File(a, content, kStamp);
    const long time = Chance(30) ? kStamp + 1 : kStamp;  // with a change of contents
    const std::size_t size = content.size();
    switch (Pick(16)) {
      case 0:
        Note(b, "missing");
        return;
      case 1:
        return File(b, content, kStamp + 1);
      case 2:
        return File(b, content, kStamp - 3600);
      case 3:
      case 4:
      case 5:
        if (size == 0) break;
        // The first byte, the last, or the first of the second block.
        content[Pick(3) == 0 ? 0 : Pick(2) == 0 ? size - 1 : std::min(kBlock, size - 1)] ^= 1;
        Note(b, "one byte changed");
        return File(b, content, time);
      case 6:
        Note(b, "one byte added");
        return File(b, content + "+", time);
      case 7:
      case 8:
        if (size == 0) break;
        // Cut by a byte, or to the block below; with the first byte changed too or not.
        content.resize(size % kBlock && Chance(50) ? size / kBlock * kBlock : size - 1);
        if (!content.empty() && Chance(60)) {
          content[0] ^= 1;
          Note(b, "cut, first byte changed");
        } else {
          Note(b, "cut");
        }
        return File(b, content, time);
      case 9:
        content += Content(kBlock);
        content[0] ^= 1;
        Note(b, "a block longer, first byte changed");
        return File(b, content, time);
      case 10:
        Note(b, "a folder in place of the file");
        return Fill("", b, kDeepest);
      case 11:
        return Fifo(b, kStamp);
      case 12:
        File(target, content, kStamp);
        return Link(b, target);
      case 13:
        File(b, content, kStamp);
        Lock(Chance(50) ? a : b);
        return;
      case 14:
        Note(b, "a loop in place of the file");
        return Link(b, ".");
      case 15:
        if (size != 0) break;
        return Fifo(b, kStamp);
    }
    File(b, content, kStamp);
    // The same file with other permission bits, setuid, setgid and sticky among them.
    if (!b.empty() && Chance(15)) {
      constexpr mode_t kModes[] = {0600, 0755, 04755, 02750, 01644};
      const mode_t mode = kModes[Pick(5)];
      if (chmod(b.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + b);
      Note(b, "mode " + std::to_string(mode));
    }
    // A second name of the file: in the copy one file as well, or split into two.
    if (!a.empty() && !b.empty() && Chance(10)) {
      if (link(a.c_str(), (a + "-h").c_str()) != 0) throw std::runtime_error("cannot link " + a);
      Note(a + "-h", "a hard link of " + a);
      if (Chance(50)) {
        if (link(b.c_str(), (b + "-h").c_str()) != 0) throw std::runtime_error("cannot link " + b);
        Note(b + "-h", "a hard link of " + b);
      } else {
        File(b + "-h", content, kStamp);
        Note(b + "-h", "a copy of its own");
      }
    }
    return;
  }
  if (kind < 70) {  // a folder
    switch (Pick(10)) {
      case 0:
        Note(b, "missing");
        return Fill(a, "", depth + 1);
      case 1:
        Fill(a, "", depth + 1);
        Note(b, "a file in place of the folder");
        return File(b, Content(Size()), kStamp);
      case 2:
      case 3:
      case 4: {
        Fill(a, b, depth + 1);
        const unsigned which = Pick(3);
        if (which != 1) Lock(a);
        if (which != 0) Lock(b);
        return;
      }
      case 5:
        Fill(a, target, depth + 1);
        return Link(b, target);
      case 6:
        Folder(a);
        Note(b, "a FIFO in place of the empty folder");
        return Fifo(b, kStamp);
      case 7:
        Fill(a, "", depth + 1);
        File(target, Content(Size()), kStamp);
        Note(b, "a link to a file in place of the folder");
        return Link(b, target);
      case 8:
        Fill(a, "", depth + 1);
        Note(b, "a loop in place of the folder");
        return Link(b, ".");
    }
    return Fill(a, b, depth + 1);
  }
  if (kind < 78) {  // a link to a file outside the trees
    const std::string content = Content(Size());
    File(target, content, kStamp);
    Link(a, target);
    switch (Pick(6)) {
      case 0:
        Note(b, "missing");
        return;
      case 1:
      case 2: {
        const std::string other = target + "b";
        std::string changed = Pick(2) ? content + "+" : content;
        if (!changed.empty()) changed.back() ^= 1;
        File(other, changed, kStamp);
        return Link(b, other);
      }
      case 3:
        return File(b, content, kStamp);
    }
    return Link(b, target);
  }
  if (kind < 85) {  // a link to a folder outside the trees
    switch (Pick(5)) {
      case 0:
        Fill(target, "", depth + 1);
        Link(a, target);
        Note(b, "missing");
        return;
      case 1:
        Fill(target, b, depth + 1);
        return Link(a, target);
      case 2:
        Fill(target, target + "b", depth + 1);
        Link(a, target);
        return Link(b, target + "b");
      case 3:
        Fill(target, "", depth + 1);
        Link(a, target);
        Note(b, "a file in place of the link to a folder");
        return File(b, Content(Size()), kStamp);
    }
    Fill(target, "", depth + 1);
    Link(a, target);
    return Link(b, target);
  }
  if (kind < 92) {  // a dangling link
    Link(a, target + "-nowhere");
    switch (Pick(6)) {
      case 0:
        Note(b, "missing");
        return;
      case 1:  // of another length (another SIZE), or of the same (other DATA)
        return Link(b, target + (Pick(2) ? "-elsewhere" : "-outside"));
      case 2:
        return File(b, "", kStamp);
      case 3:
        Note(b, "a folder in place of the dangling link");
        return Fill("", b, kDeepest);
    }
    return Link(b, target + "-nowhere");
  }
  if (kind < 95) {  // a FIFO
    Fifo(a, kStamp);
    switch (Pick(6)) {
      case 0:
        Note(b, "missing");
        return;
      case 1:
        return File(b, "", kStamp);
      case 2:
        return Fifo(b, kStamp + 1);
      case 3:
        return Link(b, target + "-nowhere");
    }
    return Fifo(b, kStamp);
  }
  // A link back to its own folder or the one above (the top's parent is not in its tree),
  // against the same or an entry of another kind.
  const std::string up = depth == 0 || Chance(50) ? "." : "..";
  Link(a, up);
  switch (Pick(6)) {
    case 0:
      Note(b, "missing");
      return;
    case 1:
      Note(b, "a folder in place of the loop");
      return Fill("", b, kDeepest);
    case 2:
      return File(b, Content(Size()), kStamp);
    case 3:
      return Fifo(b, kStamp);
    case 4:
      if (depth == 0) break;
      Note(b, "a loop to another folder");
      return Link(b, up == "." ? ".." : ".");
  }
  Link(b, up);
}

void RandomTreePair::Extra(const std::string& b, int depth) {
  switch (Pick(4)) {
    case 0:
      return File(b, Content(Size()), kStamp);
    case 1:
      return Fill("", b, std::max(depth + 1, kDeepest - 1));
    case 2:
      return Link(b, b + "-nowhere");
    case 3:
      return Fifo(b, kStamp);
  }
}

void RandomTreePair::File(const std::string& path, const std::string& content, long mtime) {
  if (path.empty()) return;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  SetTime(path, mtime);
  Note(path, "file of " + std::to_string(content.size()) + " bytes" +
                 (mtime == kStamp ? "" : ", time " + std::to_string(mtime - kStamp) + " s"));
}

void RandomTreePair::Folder(const std::string& path) {
  if (path.empty()) return;
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
  Note(path, "folder");
}

void RandomTreePair::Link(const std::string& path, const std::string& target) {
  if (path.empty()) return;
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
  SetTime(path, kStamp);
  Note(path, "link to " + (target.starts_with(root_) ? target.substr(root_.size() + 1) : target));
}

void RandomTreePair::Fifo(const std::string& path, long mtime) {
  if (path.empty()) return;
  if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make the FIFO " + path);
  SetTime(path, mtime);
  Note(path, mtime == kStamp ? "FIFO" : "FIFO, time " + std::to_string(mtime - kStamp) + " s");
}

void RandomTreePair::Lock(const std::string& path) {
  if (path.empty()) return;
  locked_.push_back(path);
  Note(path, "locked (mode 000)");
}

void RandomTreePair::Note(const std::string& path, const std::string& what) {
  if (path.empty()) return;
  lines_.push_back((path.starts_with(root_) ? path.substr(root_.size() + 1) : path) + ": " + what);
}

std::size_t RandomTreePair::Size() {
  if (Chance(35)) return Pick(4) == 0 ? Pick(3) : Pick(300);
  if (Chance(3)) return 20 * kBlock - 1 + Pick(3);  // around the engine's largest read
  const std::size_t blocks = 1 + Pick(3);
  return blocks * kBlock - 1 + Pick(3);
}

std::string RandomTreePair::Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t bits = Next();
    for (std::size_t k = i; k < std::min(size, i + 8); ++k, bits >>= 8)
      content[k] = static_cast<char>(bits);
  }
  return content;
}

std::uint64_t RandomTreePair::Next() {
  // splitmix64: small, and the same sequence on every machine.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

void ForEachRandomTreePair(std::uint64_t trees,
                           const std::function<void(std::uint64_t seed, const std::string& root,
                                                    const RandomTreePair& pair)>& body) {
  ASSERT_NO_FATAL_FAILURE(DropRootForGood());
  const std::uint64_t firstSeed = FromEnvironment("KELVARA_SEED", 1);
  trees = FromEnvironment("KELVARA_TREES", trees);
  std::size_t locked = 0;
  for (std::uint64_t seed = firstSeed; seed < firstSeed + trees; ++seed) {
    TempDir temp;
    const RandomTreePair pair(temp.Path(), seed);
    for (const std::string& path : pair.Locked()) {
      ASSERT_NE(access(path.c_str(), R_OK), 0) << path << " was locked and can still be read";
      ++locked;
    }
    body(seed, temp.Path(), pair);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The rights cases ran for real at least once.
  if (trees >= 20) {
    EXPECT_GT(locked, 0u);
  }
}

}  // namespace kelvara::test
