// Whole folder runs on random tree pairs, their reports held byte for byte against a plain
// reference: the two passes written out once more, one call per folder, on one thread,
// with the program's rules and nothing of its code. KELVARA_SEED (the first seed) and
// KELVARA_TREES (how many) run more trees than the fixed ones.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ExpectedText.h"
#include "RandomTreePair.h"
#include "TestSupport.h"
#include "report/VerifyState.h"

namespace kelvara {
namespace {

using namespace test;

// ------------------------------------------------------------------------------------------
// The reference

// What a folder run reports, as the program's rules have it:
// - entries come in listing order ("." and ".." passed over); an entry is a folder when it
//   is one or a link leads to one, and everything else is a file;
// - a counterpart is present when an entry of that name is there (a dangling link counts);
//   a lookup that fails for another reason than absence reports the folder looked in, once
//   in a run, and ends that folder's listing;
// - a present counterpart of another kind (folder, regular file, dangling link, FIFO,
//   socket, character or block device, or a folder already on its tree's descent: a loop;
//   a link that leads somewhere is of its target's kind) is no pair: the entry is MISSING
//   in the forward call and the counterpart EXTRA in its reverse call, and neither is
//   checked or walked; two loops are a pair that is not walked when they lead back to the
//   folders of one level of the descent (the same place relative to the tops), and no pair
//   otherwise;
// - a folder that cannot be listed for another reason than absence is reported once in a
//   run, and is never listed again, not even by a reverse call;
// - a folder that is already on the current descent of its tree is not walked again;
// - the status check follows links (a dangling link's own status stands for it);
// - the data check compares two regular files byte for byte and two dangling links by
//   their targets, each only where their sizes agree (a link's size is its target's length;
//   different sizes: nothing to report beside the SIZE), two FIFOs as alike, anything else
//   of two different kinds (a file and a folder) as different; a file that cannot be read
//   differs;
// - with name rules, the names of a folder pair that have no exact counterpart are keyed (NFC,
//   lower case, or lower case of NFC and NFC again), and within a key each side's names in
//   byte order pair first with first: a paired name counts as present under the second
//   tree's name, and its partner is no EXTRA;
// - without following links (--no-dereference), a link is an entry of its own kind, never a
//   folder, and two links are compared by their targets alone, in the structure pass: a
//   target that differs is not the same METADATA;
// - with metadata (--metadata), every pair of folders met (the tops first, then each where
//   its name comes in the listing, before what it holds) and every pair of files whose status
//   check found nothing is compared by its permission bits (through links, a dangling link's
//   own) and owners, and files that neither side reaches through a link by their hard links:
//   a file of several names is remembered with the pair it was first met in (its
//   counterpart, and both paths), and a later pair of one of its names with another
//   counterpart split it (first tree) or joined two files (second tree): what differs is not
//   the same METADATA. (The random trees are made by one user and hold no ACLs or extended
//   attributes.)
class Reference {
 public:
  explicit Reference(bool checkData, NameRules rules = {}, bool noDereference = false,
                     bool metadata = false)
      : checkData_(checkData), rules_(rules), noDereference_(noDereference), metadata_(metadata) {}

  std::string Report(const std::string& first, const std::string& second) {
    std::string report = kStartLine + (checkData_ ? kCheckingSizes : kCheckingTimes);
    if (metadata_ && IsFolder(first) && IsFolder(second)) Metadata(first, second);
    Forward(first, second, nullptr);
    Reverse(second, first, false);
    report += findings_;
    bool found = !findings_.empty();
    if (checkData_) {
      findings_.clear();
      Data(first, second);
      report += kCheckingData + findings_;
      found = found || !findings_.empty();
    }
    if (!found) report += checkData_ ? kSummaryData : kSummaryTimes;
    return report + kCompleted;
  }
  // What each finding of the report names, as --json has it ("link", "file" or "folder")
  // and its path, in the report's order.
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  using Id = std::pair<dev_t, ino_t>;

  static bool Absence(int err) { return err == ENOENT || err == ENOTDIR; }
  // A folder, or a link to one unless links are links.
  bool IsFolder(const std::string& path) const {
    struct stat st;
    return (noDereference_ ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) == 0 &&
           S_ISDIR(st.st_mode);
  }
  bool IsLink(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  enum class Kind { Folder, File, Dangling, Fifo, Socket, Char, Block, Loop, Unknown };
  // The kind of `path` in tree `tree`, as it stands on the current descent; for a loop, the
  // level of the descent it leads back to goes to *level.
  Kind KindOf(const std::string& path, int tree, int* level) const {
    struct stat st;
    if (noDereference_ && IsLink(path)) return Kind::Dangling;
    if (stat(path.c_str(), &st) != 0)
      return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? Kind::Dangling : Kind::Unknown;
    if (S_ISDIR(st.st_mode)) {
      const auto on = descent_[tree].find({st.st_dev, st.st_ino});
      if (on == descent_[tree].end()) return Kind::Folder;
      *level = on->second;
      return Kind::Loop;
    }
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISFIFO(st.st_mode)) return Kind::Fifo;
    if (S_ISSOCK(st.st_mode)) return Kind::Socket;
    if (S_ISCHR(st.st_mode)) return Kind::Char;
    if (S_ISBLK(st.st_mode)) return Kind::Block;
    return Kind::Unknown;
  }
  // Whether two present entries make a pair: 0 no, 1 yes, 2 yes but two loops, not walked.
  int KindsPair(const std::string& first, const std::string& second) const {
    int levels[2] = {};
    const Kind one = KindOf(first, 0, &levels[0]), two = KindOf(second, 1, &levels[1]);
    if (one == Kind::Unknown || two == Kind::Unknown) return 1;
    if (one != two) return 0;
    if (one != Kind::Loop) return 1;
    return levels[0] == levels[1] ? 2 : 0;
  }
  static bool FolderId(const std::string& path, Id* id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
  }
  // 0 when `path` is there (a link by itself), else the errno of the lookup.
  static int Lookup(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? 0 : errno;
  }
  // The names that `path` lists, in its order; false with errno kept when it cannot.
  static bool List(const std::string& path, std::vector<std::string>* names) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    closedir(dir);
    return true;
  }

  // NFC, and lower case code point by code point (for the names that the random trees hold,
  // the simple case folding); none for a name that is not UTF-8.
  static std::optional<std::string> Nfc(const std::string& name) {
    utf8proc_uint8_t* composed =
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
    if (!composed) return std::nullopt;
    std::string form(reinterpret_cast<char*>(composed));
    std::free(composed);
    return form;
  }
  static std::optional<std::string> Lower(const std::string& name) {
    std::string lower;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    for (std::size_t at = 0; at < name.size();) {
      utf8proc_int32_t c;
      const auto used =
          utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size() - at), &c);
      if (used <= 0) return std::nullopt;
      at += static_cast<std::size_t>(used);
      utf8proc_uint8_t out[4];
      lower.append(reinterpret_cast<char*>(out),
                   static_cast<std::size_t>(utf8proc_encode_char(utf8proc_tolower(c), out)));
    }
    return lower;
  }
  std::optional<std::string> Key(const std::string& name) const {
    if (!rules_.ignoreCase) return Nfc(name);
    if (!rules_.unicodeForms) return Lower(name);
    std::optional<std::string> form = Nfc(name);
    if (form) form = Lower(*form);
    return form ? Nfc(*form) : std::nullopt;
  }
  // The pairs of a folder pair's names under the rules, `first` to `second`; with `reverse`,
  // `second` to `first`.
  std::map<std::string, std::string> Pairs(const std::string& firstFolder,
                                           const std::string& secondFolder, bool reverse) const {
    std::map<std::string, std::string> pairs;
    std::vector<std::string> names[2];
    if (!rules_.Pairs() || !List(firstFolder, &names[0]) || !List(secondFolder, &names[1]))
      return pairs;
    std::map<std::string, std::vector<std::string>> byKey[2];
    for (int side : {0, 1}) {
      const std::set<std::string> other(names[1 - side].begin(), names[1 - side].end());
      for (const std::string& name : names[side])
        if (!other.contains(name))
          if (std::optional<std::string> key = Key(name)) byKey[side][*key].push_back(name);
    }
    for (auto& [key, firsts] : byKey[0]) {
      std::vector<std::string>& seconds = byKey[1][key];
      std::sort(firsts.begin(), firsts.end());
      std::sort(seconds.begin(), seconds.end());
      for (std::size_t i = 0; i < std::min(firsts.size(), seconds.size()); ++i)
        pairs[reverse ? seconds[i] : firsts[i]] = reverse ? firsts[i] : seconds[i];
    }
    return pairs;
  }

  // Adds a finding, whose entry in --json is the entry at `about`: a folder where the
  // message says so, a link that leads nowhere, or a file.
  void Add(std::string_view message, const std::string& path, const std::string& about,
           const std::string& details = "") {
    findings_ += std::string(message) + path + "\r\n" + details;
    struct stat st;
    const bool dangling = (noDereference_ || stat(about.c_str(), &st) != 0) &&
                          lstat(about.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const bool folder = message.find(" folder") != std::string_view::npos;
    entries_.push_back(std::string(folder ? "folder " : dangling ? "link " : "file ") + path);
  }
  void Unlistable(const std::string& path) {
    if (unlistable_.insert(path).second) Add("Error listing following folder:\r\n  ", path, path);
  }
  // Lists `path`, or reports why not; false when there is nothing to list.
  bool ListOrReport(const std::string& path, std::vector<std::string>* names) {
    if (List(path, names)) return true;
    if (!Absence(errno)) Unlistable(path);
    return false;
  }
  // Whether the lookups in `other` may go on (false: reported, and the listing ends).
  bool Present(const std::string& other, const std::string& name, bool* present) {
    const int err = Lookup(other + "/" + name);
    *present = err == 0;
    if (err == 0 || Absence(err)) return true;
    Unlistable(other);
    return false;
  }

  // Forward: `listed` of the first tree against `other`. False when it was not walked.
  // *otherLoop: the counterpart was on the second tree's descent already.
  bool Forward(const std::string& listed, const std::string& other, bool* otherLoop) {
    std::vector<std::string> names;
    if (!ListOrReport(listed, &names)) return false;
    Id listedId, otherId;
    const bool listedKnown = FolderId(listed, &listedId);
    if (listedKnown && !descent_[0].emplace(listedId, depth_).second) return false;
    bool otherOnDescent = false;
    if (FolderId(other, &otherId)) {
      otherOnDescent = descent_[1].emplace(otherId, depth_).second;
      if (otherLoop) *otherLoop = !otherOnDescent;
    }
    ++depth_;
    const std::map<std::string, std::string> pairs = Pairs(listed, other, false);
    for (const std::string& name : names) {
      std::string child1 = listed + "/" + name, child2 = other + "/" + name;
      bool present;
      if (!Present(other, name, &present)) break;
      if (auto paired = pairs.find(name); !present && paired != pairs.end()) {
        if (!Present(other, paired->second, &present)) break;
        if (present) child2 = other + "/" + paired->second;
      }
      const bool folder = IsFolder(child1);
      const int kinds = present ? KindsPair(child1, child2) : 0;
      if (!kinds) {
        Add(folder ? "The following folder is MISSING in path 2:\r\n  "
                   : "The following file is MISSING in path 2:\r\n  ",
            child2, child1);
        if (present) otherKinds_.insert(child2);
      } else if (kinds == 2) {
        if (metadata_) Metadata(child1, child2);
        continue;
      } else if (folder) {
        if (metadata_) Metadata(child1, child2);
        bool loop = false;
        if (Forward(child1, child2, &loop)) {
          if (!loop) Reverse(child2, child1, false);
        } else {
          Reverse(child2, child1, true);
        }
      } else {
        Status(child1, child2);
      }
    }
    --depth_;
    if (listedKnown) descent_[0].erase(listedId);
    if (otherOnDescent) descent_[1].erase(otherId);
    return true;
  }

  // Reverse: `listed` of the second tree against `other`; one level only. `checkLoop`:
  // whether `listed` may lead back to a folder of the descent, as after a pair that was not
  // walked forward.
  void Reverse(const std::string& listed, const std::string& other, bool checkLoop) {
    if (unlistable_.contains(listed)) return;
    std::vector<std::string> names;
    if (!ListOrReport(listed, &names)) return;
    if (Id id; checkLoop && FolderId(listed, &id) && descent_[1].contains(id)) return;
    const std::map<std::string, std::string> pairs = Pairs(other, listed, true);
    for (const std::string& name : names) {
      bool present;
      if (!Present(other, name, &present)) return;
      if ((present || pairs.contains(name)) && !otherKinds_.contains(listed + "/" + name)) continue;
      const std::string child = listed + "/" + name;
      Add(IsFolder(child) ? "The following folder is EXTRA in path 2:\r\n  "
                          : "The following file is EXTRA in path 2:\r\n  ",
          child, child);
    }
  }

  void Data(const std::string& listed, const std::string& other) {
    std::vector<std::string> names;
    if (!ListOrReport(listed, &names)) return;
    Id listedId, otherId;
    const bool listedKnown = FolderId(listed, &listedId);
    if (listedKnown && !descent_[0].emplace(listedId, depth_).second) return;
    const bool otherOnDescent =
        FolderId(other, &otherId) && descent_[1].emplace(otherId, depth_).second;
    ++depth_;
    const std::map<std::string, std::string> pairs = Pairs(listed, other, false);
    for (const std::string& name : names) {
      std::string child1 = listed + "/" + name, child2 = other + "/" + name;
      bool present;
      if (!Present(other, name, &present)) break;
      if (auto paired = pairs.find(name); !present && paired != pairs.end()) {
        if (!Present(other, paired->second, &present)) break;
        if (present) child2 = other + "/" + paired->second;
      }
      if (!present || KindsPair(child1, child2) != 1) continue;
      // Two links taken as links were compared by the structure pass.
      if (noDereference_ && IsLink(child1) && IsLink(child2)) continue;
      if (IsFolder(child1))
        Data(child1, child2);
      else
        FileData(child1, child2);
    }
    --depth_;
    if (listedKnown) descent_[0].erase(listedId);
    if (otherOnDescent) descent_[1].erase(otherId);
  }

  // Status through links; a dangling link's own.
  static bool StatusOf(const std::string& path, struct stat* st) {
    if (stat(path.c_str(), st) == 0) return true;
    return lstat(path.c_str(), st) == 0 && S_ISLNK(st->st_mode);
  }

  // A link's target, as the report quotes it.
  static std::string Target(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return "\"" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\"";
  }

  void Status(const std::string& first, const std::string& second) {
    if (noDereference_ && IsLink(first) && IsLink(second)) {
      const std::string one = Target(first), two = Target(second);
      if (one != two)
        Add("The following file does not have the same METADATA:\r\n  ", second, second,
            "    target: " + one + " against " + two + "\r\n");
      return;
    }
    struct stat st1, st2;
    if (!StatusOf(first, &st1))
      return Add("Error getting status of following file:\r\n  ", first, first);
    if (!StatusOf(second, &st2))
      return Add("Error getting status of following file:\r\n  ", second, second);
    if (st1.st_size != st2.st_size)
      return Add("The following file does not have the same SIZE:\r\n  ", second, second);
    if (!checkData_ && st1.st_mtim.tv_sec != st2.st_mtim.tv_sec)
      return Add("The following file does not have the same MODIFIED TIME:\r\n  ", second, second);
    if (metadata_) Metadata(first, second);
  }

  // "0644 (-rw-r--r--)"
  static std::string ModeOf(mode_t mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    std::string letters = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : S_ISFIFO(mode) ? "p" : "-";
    const char* const kBits[] = {"r", "w", "x"};
    for (int bit = 8; bit >= 0; --bit) letters += mode & (1u << bit) ? kBits[(8 - bit) % 3] : "-";
    if (mode & S_ISUID) letters[3] = letters[3] == 'x' ? 's' : 'S';
    if (mode & S_ISGID) letters[6] = letters[6] == 'x' ? 's' : 'S';
    if (mode & S_ISVTX) letters[9] = letters[9] == 'x' ? 't' : 'T';
    return std::string(octal) + " (" + letters + ")";
  }
  // The hard-link line of a pair of files, or "".
  std::string HardLinks(const std::string& first, const std::string& second, const struct stat& st1,
                        const struct stat& st2) {
    const Id ids[2] = {{st1.st_dev, st1.st_ino}, {st2.st_dev, st2.st_ino}};
    const bool several[2] = {st1.st_nlink > 1, st2.st_nlink > 1};
    for (int tree : {0, 1}) {
      if (!several[tree]) continue;
      const auto [met, first_time] =
          linked_[tree].try_emplace(ids[tree], LinkedFile{ids[1 - tree], first, second});
      if (first_time || met->second.counterpart == ids[1 - tree]) continue;
      return tree == 0 ? "    hard links: one file with " + met->second.first +
                             " against not one file with " + met->second.second + "\r\n"
                       : "    hard links: not one file with " + met->second.first +
                             " against one file with " + met->second.second + "\r\n";
    }
    return "";
  }

  // The permission bits and owners of a pair, through links (a dangling link's own).
  void Metadata(const std::string& first, const std::string& second) {
    struct stat st1, st2;
    if (!StatusOf(first, &st1) || !StatusOf(second, &st2)) return;
    std::string details;
    if ((st1.st_mode & 07777) != (st2.st_mode & 07777))
      details += "    mode: " + ModeOf(st1.st_mode) + " against " + ModeOf(st2.st_mode) + "\r\n";
    const auto named = [](unsigned id, const char* name) {
      return std::to_string(id) + (name ? std::string(" (") + name + ")" : "");
    };
    const auto user = [&named](uid_t id) {
      const struct passwd* entry = getpwuid(id);
      return named(id, entry ? entry->pw_name : nullptr);
    };
    const auto group = [&named](gid_t id) {
      const struct group* entry = getgrgid(id);
      return named(id, entry ? entry->gr_name : nullptr);
    };
    if (st1.st_uid != st2.st_uid)
      details += "    owner: " + user(st1.st_uid) + " against " + user(st2.st_uid) + "\r\n";
    if (st1.st_gid != st2.st_gid)
      details += "    group: " + group(st1.st_gid) + " against " + group(st2.st_gid) + "\r\n";
    if (!S_ISDIR(st1.st_mode) && !IsLink(first) && !IsLink(second))
      details += HardLinks(first, second, st1, st2);
    if (details.empty()) return;
    const bool folder = S_ISDIR(st1.st_mode);
    Add(folder ? "The following folder does not have the same METADATA:\r\n  "
               : "The following file does not have the same METADATA:\r\n  ",
        second, second, details);
  }

  // One side of a data check: what it is, and its bytes or its link's target.
  struct Side {
    enum Kind { Regular, Special, Dangling } kind = Regular;
    struct stat st;
    std::string bytes;
  };
  static bool Read(const std::string& path, Side* side) {
    if (stat(path.c_str(), &side->st) != 0) {
      if (lstat(path.c_str(), &side->st) != 0 || !S_ISLNK(side->st.st_mode)) return false;
      side->kind = Side::Dangling;
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n < 0) return false;
      side->bytes.assign(target, static_cast<std::size_t>(n));
      return true;
    }
    if (!S_ISREG(side->st.st_mode)) {
      side->kind = Side::Special;  // never opened: a FIFO would not answer
      return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    side->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  }

  // The data finding of a pair of files, if any: a status that could not be read was
  // reported by the structure pass, once; a file that cannot be read is its own failure,
  // the first one's first.
  void FileData(const std::string& first, const std::string& second) {
    struct stat st1, st2;
    if (!StatusOf(first, &st1) || !StatusOf(second, &st2)) return;
    Side one, two;
    if (!Read(first, &one)) return Add("Error reading following file:\r\n  ", first, first);
    if (!Read(second, &two)) return Add("Error reading following file:\r\n  ", second, second);
    if (!SameData(one, two))
      Add("The following file does not have the same DATA:\r\n  ", second, second);
  }

  static bool SameData(const Side& one, const Side& two) {
    if (one.kind != two.kind) return false;
    switch (one.kind) {
      case Side::Dangling:  // a link's size is its target's length
      case Side::Regular:
        return one.st.st_size != two.st.st_size || one.bytes == two.bytes;
      case Side::Special: {
        const auto type = one.st.st_mode & S_IFMT;
        if (type != (two.st.st_mode & S_IFMT)) return false;
        if (S_ISFIFO(one.st.st_mode) || S_ISSOCK(one.st.st_mode)) return true;
        if (S_ISCHR(one.st.st_mode) || S_ISBLK(one.st.st_mode))
          return one.st.st_rdev == two.st.st_rdev;
        return false;  // folders hold no data to compare
      }
    }
    return false;
  }

  const bool checkData_;
  const NameRules rules_;
  const bool noDereference_, metadata_;
  // The files of several names met, by tree: their counterpart and the pair's paths.
  struct LinkedFile {
    Id counterpart;
    std::string first, second;
  };
  std::map<Id, LinkedFile> linked_[2];
  std::string findings_;
  std::vector<std::string> entries_;
  std::set<std::string> unlistable_;
  std::set<std::string> otherKinds_;  // second-tree entries of another kind than their pair's
  std::map<Id, int> descent_[2];      // the folders of the current descent, by their level
  int depth_ = 0;                     // the level of the folder being listed
};

// ------------------------------------------------------------------------------------------
// The runs

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a run of one tree pair with these options compares, and how it is told again.
struct RunChoice {
  bool checkData = false;
  NameRules rules;
  bool noDereference = false, metadata = false;
  std::string options;  // as kelvara-verify spells them
};

// Runs the engine and the reference on `pair` with `choice`, and expects the same report
// and the same entries named; returns the reference's report.
std::string ExpectReferenceReport(Platform& platform, std::uint64_t seed, const std::string& root,
                                  const RandomTreePair& pair, const RunChoice& choice) {
  std::vector<RecordingPort::Noted> noted;
  const std::string engine =
      FolderRunLog(platform, pair.First(), pair.Second(), choice.checkData, nullptr, nullptr, {},
                   choice.rules, nullptr, &noted, [&choice](VerifyState& state) {
                     state.noDereference = choice.noDereference;
                     state.compareMetadata = choice.metadata;
                   });
  Reference model(choice.checkData, choice.rules, choice.noDereference, choice.metadata);
  const std::string reference = model.Report(pair.First(), pair.Second());
  std::vector<std::string> entries;
  for (const RecordingPort::Noted& finding : noted)
    entries.push_back(std::string(finding.folder ? "folder "
                                  : finding.link ? "link "
                                                 : "file ") +
                      finding.path);
  EXPECT_TRUE(engine == reference && entries == model.Entries())
      << "seed " << seed << (choice.checkData ? ", -F -d" : ", -F") << choice.options
      << ", trees under " << root << ":\n"
      << pair.Description() << "report (- engine, + reference):\n"
      << LineDifference(engine, reference) << "entries named (- engine, + reference):\n"
      << LineDifference(Lines(entries), Lines(model.Entries()))
      << "run again: KELVARA_SEED=" << seed << " KELVARA_TREES=1";
  return reference;
}

TEST(ReferenceModel, FolderRunsReportWhatTheReferenceReportsOnRandomTrees) {
  FixedClockPlatform clock;
  const NameRules kRules[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  const char* const kRuleOptions[] = {"", " --unicode-names", " --ignore-case",
                                      " --unicode-names --ignore-case"};
  ForEachRandomTreePair(
      60, [&](std::uint64_t seed, const std::string& root, const RandomTreePair& pair) {
        for (int rules = 0; rules < 4; ++rules)
          for (bool checkData : {false, true})
            ExpectReferenceReport(clock, seed, root, pair,
                                  {checkData, kRules[rules], false, false, kRuleOptions[rules]});
      });
}

TEST(ReferenceModel, LinksKeptAsLinksAndMetadataReportWhatTheReferenceReports) {
  FixedClockPlatform clock;
  const struct {
    bool noDereference, metadata;
    const char* options;
  } kOptions[] = {{true, false, " --no-dereference"},
                  {false, true, " --metadata"},
                  {true, true, " --metadata --no-dereference"}};
  // That the random trees show the rules at all: targets, modes and hard links that differ.
  std::size_t trees = 0, targets = 0, modes = 0, hardLinks = 0;
  ForEachRandomTreePair(
      60, [&](std::uint64_t seed, const std::string& root, const RandomTreePair& pair) {
        for (const auto& options : kOptions)
          for (bool checkData : {false, true}) {
            const std::string reference = ExpectReferenceReport(
                clock, seed, root, pair,
                {checkData, {}, options.noDereference, options.metadata, options.options});
            targets += reference.find("    target: ") != std::string::npos;
            modes += reference.find("    mode: ") != std::string::npos;
            hardLinks += reference.find("    hard links: ") != std::string::npos;
          }
        ++trees;
      });
  if (trees >= 20) {
    EXPECT_GT(targets, 0u) << "no pair of links with different targets";
    EXPECT_GT(modes, 0u) << "no pair of entries with different modes";
    EXPECT_GT(hardLinks, 0u) << "no hard link split";
  }
}

}  // namespace
}  // namespace kelvara
