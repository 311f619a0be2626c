// Which folders the passes walk by the file system they lie on: the kernel's own file
// systems (proc, sysfs...) and, with one file system, every other device than its tree's
// top are compared as entries but not walked. File systems are placed on folders of the
// test's trees through the platform layer, as the status reads and the mount table see them.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"
#include "system/FileSystems.h"
#include "walk/TreePasses.h"

namespace kelvara {
namespace {

using namespace test;

// The folder that a descriptor stands for.
std::string FolderOf(int fd) {
  char path[PATH_MAX];
  if (fd == kCurrentFolder) return getcwd(path, sizeof path) ? path : "";
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  return n < 0 ? "" : std::string(path, n);
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// File systems mounted on folders of a test's trees: a status read of such a folder, or of
// anything beneath it (through links as asked), gives the device of that file system, and
// the mount table names its type.
class FakeMounts {
 public:
  // Mounts a file system of `type` at `folder`; returns its device.
  std::uint64_t At(const std::string& folder, const std::string& type) {
    mounts_.push_back({Resolved(folder), 7000 + mounts_.size(), type});
    return mounts_.back().device;
  }

  int asked = 0;  // how often the mount table was read for one of these file systems

  void Install(HookPlatform& platform) {
    platform.stat = [this](int fd, const char* name, bool followLinks, FileStatus* out) {
      int err = Platform::System().Stat(fd, name, followLinks, out);
      if (err) return err;
      const std::string full = name[0] == '/' ? name : FolderOf(fd) + "/" + name;
      // A link's own status belongs to the folder that holds it.
      std::string where = Resolved(full);
      if (!followLinks && out->IsLink()) {
        const std::size_t slash = full.rfind('/');
        where = Resolved(full.substr(0, slash)) + full.substr(slash);
      }
      const Mount* deepest = nullptr;
      for (const Mount& mount : mounts_)
        if ((where == mount.folder || where.starts_with(mount.folder + "/")) &&
            (!deepest || mount.folder.size() > deepest->folder.size()))
          deepest = &mount;
      if (deepest) out->device = deepest->device;
      return 0;
    };
    platform.fileSystemType = [this](std::uint64_t device) {
      for (const Mount& mount : mounts_)
        if (mount.device == device) {
          ++asked;
          return mount.type;
        }
      return Platform::System().FileSystemType(device);
    };
  }

 private:
  struct Mount {
    std::string folder;
    std::uint64_t device;
    std::string type;
  };
  std::vector<Mount> mounts_;
};

struct MountedTrees : TwoTrees {
  HookPlatform platform;
  FakeMounts mounts;
  VerifyState state;
  RecordingPort port{state};

  MountedTrees() {
    mounts.Install(platform);
    state.platform = &platform;
    state.log.SetLimit(ResultLog::kNoLimit);
  }
  // Both structure calls, as the worker makes them; then the data pass.
  std::string Structure() {
    CompareTree(state, port, a, b, false);
    CompareTree(state, port, b, a, true);
    return state.log.Text();
  }
  std::string Data() {
    const std::size_t before = state.log.Text().size();
    state.checkData = true;
    CompareTreeData(state, port, a, b);
    return state.log.Text().substr(before);
  }
};

// The trees of every case: a folder d/m on both sides whose contents differ, so that a walk
// of it shows: a file only the first holds, one only the second holds, and a file of the
// same size and time whose bytes differ. Beside it, d/plain differs the same way and is
// always walked.
void Build(MountedTrees& t) {
  for (const char* folder : {"d/m", "d/plain"}) {
    const std::string f = folder;
    t.First(f + "/only1");
    t.Second(f + "/only2");
    t.First(f + "/f", "abc");
    t.Second(f + "/f", "abd");
  }
}

// Moves the folder d/m of tree `side` out of the tree, to T in the temporary folder, and
// puts a link to it in its place; returns where it went.
std::string Relink(MountedTrees& t, const std::string& side) {
  const std::string target = t.temp / ("T" + side);
  std::filesystem::rename(t.temp / (side + "/d/m"), target);
  std::filesystem::create_directory_symlink(target, t.temp / (side + "/d/m"));
  return target;
}

TEST(TreeFileSystems, KernelFileSystemsAndOtherDevicesAreComparedButNotWalkedAsTheRuleSays) {
  struct Case {
    const char* name;
    void (*mount)(MountedTrees&);  // places file systems after the trees are built
    bool oneFileSystem;
    // Which trees' d/m are not walked ("A", "B", both or none); where only one is, the other,
    // which holds entries, is reported as a folder whose entries were not compared.
    std::string notWalked;
  };
  const Case cases[] = {
      {"no mounts", [](MountedTrees&) {}, false, ""},
      {"proc in the first tree", [](MountedTrees& t) { t.mounts.At(t.a + "/d/m", "proc"); }, false,
       "A"},
      {"sysfs in the second tree", [](MountedTrees& t) { t.mounts.At(t.b + "/d/m", "sysfs"); },
       false, "B"},
      {"cgroup2 on both sides",
       [](MountedTrees& t) {
         t.mounts.At(t.a + "/d/m", "cgroup2");
         t.mounts.At(t.b + "/d/m", "cgroup2");
       },
       false, "AB"},
      {"autofs in the second tree", [](MountedTrees& t) { t.mounts.At(t.b + "/d/m", "autofs"); },
       false, "B"},
      {"tmpfs in the first tree", [](MountedTrees& t) { t.mounts.At(t.a + "/d/m", "tmpfs"); },
       false, ""},
      {"a file system that the mount table does not know",
       [](MountedTrees& t) { t.mounts.At(t.b + "/d/m", ""); }, false, ""},
      {"tmpfs in the first tree, one file system",
       [](MountedTrees& t) { t.mounts.At(t.a + "/d/m", "tmpfs"); }, true, "A"},
      {"ext4 in the second tree, one file system",
       [](MountedTrees& t) { t.mounts.At(t.b + "/d/m", "ext4"); }, true, "B"},
      {"one file system, the second tree whole on a disk of its own",
       [](MountedTrees& t) { t.mounts.At(t.b, "ext4"); }, true, ""},
      {"one file system, both trees on disks of their own",
       [](MountedTrees& t) {
         t.mounts.At(t.a, "xfs");
         t.mounts.At(t.b, "vfat");
       },
       true, ""},
      {"the first tree's top on sysfs walks sysfs",
       [](MountedTrees& t) { t.mounts.At(t.a, "sysfs"); }, false, ""},
      {"the second tree's top on proc walks proc",
       [](MountedTrees& t) { t.mounts.At(t.b, "proc"); }, false, ""},
      {"the top on sysfs, proc beneath it",
       [](MountedTrees& t) {
         t.mounts.At(t.a, "sysfs");
         t.mounts.At(t.a + "/d/m", "proc");
       },
       false, "A"},
      {"a link in the first tree to a folder on proc",
       [](MountedTrees& t) { t.mounts.At(Relink(t, "A"), "proc"); }, false, "A"},
      {"a link in the second tree to a folder on debugfs",
       [](MountedTrees& t) { t.mounts.At(Relink(t, "B"), "debugfs"); }, false, "B"},
      {"a link to a folder on tmpfs", [](MountedTrees& t) { t.mounts.At(Relink(t, "A"), "tmpfs"); },
       false, ""},
      {"a link to a folder on tmpfs, one file system",
       [](MountedTrees& t) { t.mounts.At(Relink(t, "B"), "tmpfs"); }, true, "B"},
      {"a link on the top's own device, one file system", [](MountedTrees& t) { Relink(t, "A"); },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MountedTrees t;
    Build(t);
    c.mount(t);
    t.state.oneFileSystem = c.oneFileSystem;

    const std::string structure = t.Structure();
    const std::string data = t.Data();

    // Findings come in the listing order of d; in each folder walked, the first tree's
    // file is MISSING, then the second's EXTRA, and the data pass finds the third.
    std::string wantStructure, wantData;
    for (const std::string& name : ListingOrder(t.a + "/d")) {
      if (name == "m" && c.notWalked == "A")
        wantStructure += NotCompared(2, t.b + "/d/m");
      else if (name == "m" && c.notWalked == "B")
        wantStructure += NotCompared(1, t.a + "/d/m");
      if (name == "m" && !c.notWalked.empty()) continue;
      const std::string b = t.b + "/d/" + name;
      wantStructure += MissingFile(b + "/only1") + ExtraFile(b + "/only2");
      wantData += DataDiffers(b + "/f");
    }
    EXPECT_EQ(structure, wantStructure);
    EXPECT_EQ(data, wantData);
  }
}

TEST(TreeFileSystems, AKernelFileSystemOnOneSideOnlyIsOneFinding) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "in the first tree" : "in the second tree");
    MountedTrees t;
    (first ? t.First("proc/self/status") : t.Second("proc/self/status"));
    t.mounts.At((first ? t.a : t.b) + "/proc", "proc");

    EXPECT_EQ(t.Structure(), first ? MissingFolder(t.b + "/proc") : ExtraFolder(t.b + "/proc"));
    EXPECT_EQ(t.Data(), "");
  }
}

// Against a folder that is not walked, a folder that holds entries (of either tree) turns
// the run red with a block that names it, as none of its entries was compared; an empty one,
// as a copy made with rsync -ax holds in place of a mount, leaves it green.
TEST(TreeFileSystems, AFolderHoldingEntriesAgainstOneNotWalkedIsReportedAnEmptyOneIsNot) {
  struct Case {
    const char* name;
    void (*build)(MountedTrees&);
    bool oneFileSystem;
    int holding;  // which path's folder holds entries that were not compared (0: none)
  };
  const Case cases[] = {
      {"a kernel's file system in the copy where the original holds a file",
       [](MountedTrees& t) {
         t.First("p/data.txt");
         t.temp.MakeFolder("B/p");
         t.mounts.At(t.b + "/p", "mqueue");
       },
       false, 1},
      {"one file system: a mount in the original, a folder holding files in the copy",
       [](MountedTrees& t) {
         t.temp.MakeFolder("A/p");
         t.Second("p/x");
         t.Second("p/y");
         t.mounts.At(t.a + "/p", "ext4");
       },
       true, 2},
      {"one file system: a mount in the original, an empty folder in the copy",
       [](MountedTrees& t) {
         t.First("p/x");
         t.temp.MakeFolder("B/p");
         t.mounts.At(t.a + "/p", "ext4");
       },
       true, 0},
      {"a kernel's file system on both sides",
       [](MountedTrees& t) {
         t.First("p/x");
         t.Second("p/y");
         t.mounts.At(t.a + "/p", "proc");
         t.mounts.At(t.b + "/p", "proc");
       },
       false, 0},
      {"a folder that holds only what the run passes over",
       [](MountedTrees& t) {
         t.temp.MakeFolder("A/p");
         t.Second("p/x.tmp");
         t.mounts.At(t.a + "/p", "sysfs");
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MountedTrees t;
    c.build(t);
    t.state.oneFileSystem = c.oneFileSystem;
    t.state.excludedNames = {"*.tmp"};
    t.state.mode = Mode::Folder;
    t.state.folder1 = t.a;
    t.state.folder2 = t.b;
    ASSERT_EQ(StartVerify(t.state, t.port), StartResult::Started);
    ASSERT_TRUE(WaitForRun(t.state));
    const std::string block =
        c.holding ? NotCompared(c.holding, (c.holding == 1 ? t.a : t.b) + "/p") : kSummaryTimes;
    EXPECT_EQ(t.state.log.Text(), kStartLine + kCheckingTimes + block + kCompleted);
    EXPECT_EQ(t.state.log.outcome(), c.holding ? OutcomeDifferences : OutcomeMatch);
    EXPECT_EQ(t.state.foldersNotCompared[0].load(), c.holding == 1 ? 1u : 0u);
    EXPECT_EQ(t.state.foldersNotCompared[1].load(), c.holding == 2 ? 1u : 0u);
  }
}

// A folder that cannot be listed against one that is not walked may hold anything: it is
// reported as a folder that cannot be listed, not passed as empty.
TEST(TreeFileSystems, AFolderThatCannotBeListedAgainstOneNotWalkedIsAnError) {
  class RefusingPlatform : public HookPlatform {
   public:
    int OpenListing(int folderFd, const char* name, FolderListing* out) override {
      if (std::string_view(name) == "p") return EACCES;
      return HookPlatform::OpenListing(folderFd, name, out);
    }
  };
  MountedTrees t;
  RefusingPlatform platform;
  t.mounts.Install(platform);
  t.state.platform = &platform;
  t.temp.MakeFolder("A/p");
  t.Second("p/x");
  t.mounts.At(t.a + "/p", "proc");

  EXPECT_EQ(t.Structure(), ListingError(t.b + "/p"));
  EXPECT_EQ(t.state.foldersNotCompared[1].load(), 0u);
}

TEST(TreeFileSystems, BothPassesShareWhatTheMountTableSaidOfADeviceUntilItIsForgotten) {
  MountedTrees t;
  t.First("sys/x/f");
  t.temp.MakeFolder("B/sys");
  t.mounts.At(t.a + "/sys", "sysfs");

  EXPECT_EQ(t.Structure(), "");
  EXPECT_EQ(t.Data(), "");
  EXPECT_EQ(t.mounts.asked, 1);
  t.state.fileSystems.Forget();  // as a new run does
  EXPECT_EQ(t.Structure(), "");
  EXPECT_EQ(t.mounts.asked, 2);
}

}  // namespace
}  // namespace kelvara
