// The walk at its limits: lookups, openings and listings that fail for other reasons than an
// entry's absence (too many open files, I/O errors), a descriptor limit far below the depth
// of the trees, and real trees tens of thousands of levels deep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"
#include "walk/TreePasses.h"

namespace kelvara {
namespace {

using namespace test;

// Two trees A and B with the state and port that the passes report to, the log unlimited.
struct Trees : test::TreeFixture {
  explicit Trees(Platform& platform, const char* base = nullptr) : TreeFixture(&platform, base) {
    state.log.SetLimit(ResultLog::kNoLimit);
  }
  // Both structure calls as the worker makes them, then the data pass.
  void AllPasses() {
    CompareTree(state, port, a, b, false);
    CompareTree(state, port, b, a, true);
    state.checkData = true;
    CompareTreeData(state, port, a, b);
  }
};

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

Identity IdentityOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return {st.st_dev, st.st_ino};
}

bool Is(const struct stat& st, const Identity& id) {
  return st.st_dev == id.device && st.st_ino == id.inode;
}

// ------------------------------------------------------------------------------------------
// Failures that are not absences

// Fails one kind of call on one folder, found by its identity, with `err`. The walk opens a
// counterpart for listing first and falls back to a mere reference, so failing the opening
// of a counterpart (OpenReference) fails both ways of opening it.
class FailingFolderPlatform : public test::FixedClockPlatform {
 public:
  enum class At { Lookup, OpenReference, OpenListing, Listing };

  FailingFolderPlatform(const std::string& folder, At at, int err)
      : target_(IdentityOf(folder)), at_(at), err_(err) {}

  // A lookup of an entry by itself, as the walk asks whether the counterpart holds a name.
  int Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) override {
    if (at_ == At::Lookup && !followLinks && IsTargetFd(folderFd)) return err_;
    return Platform::Stat(folderFd, name, followLinks, out);
  }
  int OpenFolderReference(int folderFd, const char* name, int* fd) override {
    if (at_ == At::OpenReference && IsTargetName(folderFd, name)) return err_;
    return Platform::OpenFolderReference(folderFd, name, fd);
  }
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    if ((at_ == At::OpenListing || at_ == At::OpenReference) && IsTargetName(folderFd, name))
      return err_;
    return Platform::OpenListing(folderFd, name, out);
  }
  int NextEntry(FolderListing& listing, FolderEntry* out) override {
    if (at_ == At::Listing && IsTargetFd(listing.Fd())) return -err_;
    return Platform::NextEntry(listing, out);
  }

 private:
  bool IsTargetFd(int fd) const {
    struct stat st;
    return fstat(fd, &st) == 0 && Is(st, target_);
  }
  bool IsTargetName(int folderFd, const char* name) const {
    struct stat st;
    return fstatat(folderFd, name, &st, 0) == 0 && Is(st, target_);
  }
  Identity target_;
  At at_;
  int err_;
};

// Identical "sub" folders, except that B's holds one entry more, so that the reverse call
// looks every entry of B/sub up in A/sub; and one file only A holds, outside "sub", whose
// finding must come whatever happens in "sub".
TEST(TreeFailures, AFailureThatIsNotAnAbsenceIsOneListingErrorAndNeverMissingOrExtra) {
  using At = FailingFolderPlatform::At;
  struct Case {
    const char* name;
    const char* side;  // the folder that fails: A/sub or B/sub
    At at;
    bool extraFound;  // the reverse call may still truly find B/sub's extra entry
  };
  const Case cases[] = {
      {"lookups in B/sub (forward and data pass)", "B", At::Lookup, false},
      {"lookups in A/sub (reverse)", "A", At::Lookup, false},
      {"opening B/sub as the counterpart", "B", At::OpenReference, false},
      {"opening A/sub as the counterpart (reverse)", "A", At::OpenReference, false},
      {"opening the listing of A/sub", "A", At::OpenListing, true},
      {"opening the listing of B/sub", "B", At::OpenListing, false},
      {"reading the listing of A/sub", "A", At::Listing, true},
      {"reading the listing of B/sub", "B", At::Listing, false},
  };
  for (const Case& c : cases) {
    for (int err : {EMFILE, EIO}) {
      SCOPED_TRACE(std::string(c.name) + (err == EMFILE ? ", EMFILE" : ", EIO"));
      test::FixedClockPlatform real;
      Trees t(real);
      for (const char* file : {"sub/f", "sub/g", "sub/deeper/h"}) t.Both(file, "same");
      t.Second("sub/extra");
      t.First("only-in-a");
      const std::string failing = t.temp / (std::string(c.side) + "/sub");
      FailingFolderPlatform platform(failing, c.at, err);
      t.state.platform = &platform;
      const int descriptors = test::OpenDescriptorCount();

      t.AllPasses();
      const std::string log = t.Log();
      std::vector<std::string> expected = {ListingError(failing), MissingFile(t.b + "/only-in-a")};
      if (c.extraFound) expected.push_back(ExtraFile(t.b + "/sub/extra"));
      std::size_t length = 0;
      for (const std::string& finding : expected) {
        EXPECT_EQ(CountOf(log, finding), 1u) << finding;
        length += finding.size();
      }
      EXPECT_EQ(log.size(), length) << log;  // nothing else: no absence under sub
      EXPECT_EQ(t.state.log.outcome(), OutcomeDifferences);
      EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    }
  }
}

// Fails the lookup of one name in one folder, as an I/O error would.
class FailingNamePlatform : public test::FixedClockPlatform {
 public:
  FailingNamePlatform(const std::string& folder, std::string name)
      : target_(IdentityOf(folder)), name_(std::move(name)) {}
  int Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) override {
    struct stat st;
    if (!followLinks && name_ == name && fstat(folderFd, &st) == 0 && Is(st, target_)) return EIO;
    return Platform::Stat(folderFd, name, followLinks, out);
  }

 private:
  Identity target_;
  std::string name_;
};

// Many small folders, whose files' statuses the walk reads well ahead of its findings, with
// findings of every kind at every level, and one failing lookup in the middle: the findings
// must come in walk order, and the failing folder must end at the failure as if the walk had
// stopped listing it there, with nothing of what the walk went on to find beyond it.
TEST(TreeFailures, AFailureAmongManySmallFoldersEndsOnlyItsFolderAndOrderHolds) {
  constexpr int kFolders = 300, kFailing = 150;
  test::FixedClockPlatform real;
  Trees t(real);
  auto folder = [](int i) { return std::string("d").append(std::to_string(1000 + i)); };
  for (int i = 0; i < kFolders; ++i) {
    const std::string d = folder(i) + "/";
    for (int k = 0; k < 4; ++k) {
      const std::string file = d + "f" + std::to_string(k);
      t.First(file);
      if (k == i % 4 && i % 3 == 0) continue;  // MISSING
      if (k == (i + 1) % 4 && i % 4 == 0)
        t.Second(file, "longer");  // SIZE
      else if (k == (i + 2) % 4 && i % 5 == 0)
        SetModifiedTime(t.temp.WriteFile("B/" + file, "same"), kStamp + 7);  // TIME
      else
        t.Second(file);
    }
    if (i % 10 == 0) {
      t.Both(d + "s/g0");
      t.First(d + "s/g1");
      if (i % 20 != 0) t.Second(d + "s/g1");
      if (i % 30 == 0) t.Second(d + "s/xd/inner");
    }
    if (i % 25 == 0) t.First(d + "m/file");
    if (i % 7 == 0) t.Second(d + "x");
  }
  FailingNamePlatform platform(t.b + "/" + folder(kFailing), "f2");
  t.state.platform = &platform;

  // What a walk that reports as it goes would report. A folder's files are looked up a
  // folder's worth at a time, up to the next subfolder: a failure there ends the folder
  // after the findings of the files before it in that group.
  auto fileFinding = [&](int i, int k, const std::string& path) -> std::string {
    if (k == i % 4 && i % 3 == 0) return MissingFile(path);
    if (k == (i + 1) % 4 && i % 4 == 0) return SizeDiffers(path);
    if (k == (i + 2) % 4 && i % 5 == 0) return TimeDiffers(path);
    return "";
  };
  std::string expected;
  for (const std::string& top : ListingOrder(t.a)) {
    const int i = std::stoi(top.substr(1)) - 1000;
    const std::string listed = t.a + "/" + top, other = t.b + "/" + top;
    std::vector<std::string> group;  // the findings of the files since the last subfolder
    bool failed = false;
    for (const std::string& name : ListingOrder(listed)) {
      if (name[0] == 'f') {
        if (i == kFailing && name == "f2") failed = true;
        if (!failed) group.push_back(fileFinding(i, name[1] - '0', other + "/" + name));
        continue;
      }
      for (const std::string& finding : group) expected += finding;
      group.clear();
      if (failed) break;
      if (name == "m") {
        expected += MissingFolder(other + "/m");
        continue;
      }
      for (const std::string& inner : ListingOrder(listed + "/s"))
        if (inner == "g1" && i % 20 == 0) expected += MissingFile(other + "/s/g1");
      if (i % 30 == 0) expected += ExtraFolder(other + "/s/xd");
    }
    for (const std::string& finding : group) expected += finding;
    if (failed) {
      expected += ListingError(other);
      continue;
    }
    if (i % 7 == 0) expected += ExtraFile(other + "/x");
  }

  const int descriptors = test::OpenDescriptorCount();
  CompareTree(t.state, t.port, t.a, t.b, false);
  CompareTree(t.state, t.port, t.b, t.a, true);
  EXPECT_EQ(t.Log(), expected);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

// ------------------------------------------------------------------------------------------
// A descriptor limit far below the depth

// The real platform with a low descriptor limit, counting the folders held open at once.
// The helper thread closes files too, so the counts are kept under a lock.
class LowLimitPlatform : public test::FixedClockPlatform {
 public:
  long DescriptorLimit() override { return 20; }
  int OpenListing(int folderFd, const char* name, FolderListing* out) override {
    int err = Platform::OpenListing(folderFd, name, out);
    if (!err) Opened();
    return err;
  }
  void CloseListing(FolderListing& listing) override {
    Closed();
    Platform::CloseListing(listing);
  }
  int OpenFolderReference(int folderFd, const char* name, int* fd) override {
    int err = Platform::OpenFolderReference(folderFd, name, fd);
    if (!err) Opened(*fd);
    return err;
  }
  void Close(int fd) override {
    Closed(fd);
    Platform::Close(fd);
  }
  int peak = 0;  // read once the walk is over

 private:
  void Opened(int reference = -1) {
    std::lock_guard lock(mutex_);
    if (reference >= 0) references_.push_back(reference);
    peak = std::max(peak, ++open_);
  }
  // A listing closed, or a descriptor, which counts when it is a folder's reference.
  void Closed(int fd = -1) {
    std::lock_guard lock(mutex_);
    if (fd < 0) {
      --open_;
      return;
    }
    auto it = std::find(references_.begin(), references_.end(), fd);
    if (it != references_.end()) {
      references_.erase(it);
      --open_;
    }
  }
  std::mutex mutex_;
  int open_ = 0;
  std::vector<int> references_;
};

// Two trees 24 levels deep with findings at many levels, walked with all descriptors at
// hand and then with a limit that keeps two levels open: the findings must be the same, in
// the same order. In "linked", a link in A's chain leads to the rest of the chain elsewhere,
// so that ".." from below it leads out of the walk and the walk must find its way back.
TEST(TreeDepth, ALowDescriptorLimitChangesNoFindingAndTheirOrder) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "plain");
    test::FixedClockPlatform real;
    Trees t(real);
    std::string chain;
    for (int level = 1; level <= 24; ++level) {
      chain.append("l").append(std::to_string(level)).append("/");
      t.Both(chain + "common", "same");
      if (level % 5 == 0) t.First(chain + "missing");
      if (level % 7 == 0) t.Second(chain + "extra");
      if (level % 6 == 0) {
        t.First(chain + "data", "abcd");
        t.Second(chain + "data", "abce");
      }
      if (level % 4 == 0) t.Both(chain + "side/file", "same");
    }
    if (linked) {
      // A/l1/.../l8 becomes a link to a copy of itself outside A.
      std::string upper;
      for (int level = 1; level < 8; ++level)
        upper.append("l").append(std::to_string(level)).append("/");
      const std::string moved = t.temp / "elsewhere";
      ASSERT_EQ(rename((t.a + "/" + upper + "l8").c_str(), moved.c_str()), 0);
      t.Link("A", upper + "l8", moved);
    }

    t.AllPasses();
    const std::string unlimited = t.Log();
    ASSERT_EQ(CountOf(unlimited, "MISSING"), 4u);
    ASSERT_EQ(CountOf(unlimited, "EXTRA"), 3u);
    ASSERT_EQ(CountOf(unlimited, "DATA"), 4u);

    LowLimitPlatform low;
    VerifyState state;
    test::RecordingPort port(state);
    state.platform = &low;
    state.log.SetLimit(ResultLog::kNoLimit);
    const int descriptors = test::OpenDescriptorCount();
    CompareTree(state, port, t.a, t.b, false);
    CompareTree(state, port, t.b, t.a, true);
    state.checkData = true;
    CompareTreeData(state, port, t.a, t.b);
    EXPECT_EQ(state.log.Text(), unlimited);
    // Two levels of two folders, and a reverse call's two, at most.
    EXPECT_LE(low.peak, 6);
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
  }
}

// ------------------------------------------------------------------------------------------
// Real trees tens of thousands of levels deep

// A chain of `depth` folders named "d" under `root`, made relative to open descriptors since
// the whole path outgrows PATH_MAX, with the file `name` holding `content` at the bottom.
// Removes itself the same way, climbing back through "..".
class Chain {
 public:
  Chain(const std::string& root, int depth, const char* name, const std::string& content)
      : root_(root), depth_(depth), name_(name) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < depth; ++level) {
      int child = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
      close(fd);
      fd = child;
    }
    if (fd < 0) throw std::runtime_error("cannot build a deep chain under " + root);
    int file = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = file >= 0 && write(file, content.data(), content.size()) ==
                                    static_cast<ssize_t>(content.size());
    struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
    written = written && futimens(file, times) == 0;
    if (file >= 0) close(file);
    bottom_ = fd;
    if (!written) throw std::runtime_error("cannot write the bottom file");
  }
  ~Chain() {
    int fd = bottom_;
    unlinkat(fd, name_.c_str(), 0);
    for (int level = 0; fd >= 0 && level < depth_; ++level) {
      int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = parent;
      if (fd >= 0) unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) close(fd);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // The whole path of the bottom file.
  std::string BottomFile() const {
    std::string path = root_;
    for (int level = 0; level < depth_; ++level) path += "/d";
    return path + "/" + name_;
  }

 private:
  std::string root_;
  int depth_;
  int bottom_ = -1;
  std::string name_;
};

// A folder in memory for trees of many thousand folders, whose removal costs minutes on some
// disks; the usual temporary folder when the machine has none.
const char* MemoryFolder() {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return nullptr;
}

TEST(TreeDepth, TreesThirtyThousandLevelsDeepCompareInFullOnTheWorker) {
  constexpr int kDepth = 30'000;
  struct Case {
    const char* name;
    const char* contentB;
    bool differs;
  };
  const Case cases[] = {{"identical", "same", false}, {"data differ at the bottom", "sama", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FixedClockPlatform clock;
    Trees t(clock, MemoryFolder());
    Chain a(t.a, kDepth, "f", "same");
    Chain b(t.b, kDepth, "f", c.contentB);
    t.state.mode = Mode::Folder;
    t.state.checkData = true;
    t.state.folder1 = t.a;
    t.state.folder2 = t.b;
    const int descriptors = test::OpenDescriptorCount();

    ASSERT_EQ(StartVerify(t.state, t.port), StartResult::Started);
    ASSERT_TRUE(WaitForRun(t.state, 300.0));
    std::string expected = kStartLine + kCheckingSizes + kCheckingData;
    expected += c.differs ? DataDiffers(b.BottomFile()) : kSummaryData;
    expected += kCompleted;
    EXPECT_TRUE(t.Log() == expected)
        << "log of " << t.Log().size() << " bytes: " << t.Log().substr(0, 300);
    EXPECT_EQ(t.state.log.outcome(), c.differs ? OutcomeDifferences : OutcomeMatch);
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
  }
}

}  // namespace
}  // namespace kelvara
