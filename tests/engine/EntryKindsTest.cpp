// Every kind of entry against every other, one name "e" in each tree, in whole folder runs
// against the original tree and against its manifest, with and without the data check: two
// entries of different kinds are reported as if their names differed (MISSING, then EXTRA)
// and compared no further; two of one kind are compared as ever. Each finding names its
// entry as --json does: a link that leads nowhere as a link, though the text calls it a file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedText.h"
#include "TestSupport.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"

namespace kelvara {
namespace {

using namespace test;

void WriteTo(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

void MakeDir(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void Stamp(const std::string& path) {
  const struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void Socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  ASSERT_EQ(bound, 0) << path;
}

// A character device (/dev/null's numbers) where the process may make one, else a link to
// /dev/null, which is of the same kind.
void Device(const std::string& path) {
  if (mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
    ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
  }
}

struct Kind {
  const char* name;
  // The kind's class: entries of one class pair up; "" for an absent entry.
  const char* kind;
  const char* entry;  // as a finding names it in --json: "file", "folder" or "link"
  bool Folder() const { return std::string_view(entry) == "folder"; }
  // Makes the entry at `path`; `outside` is a folder outside both trees for link targets.
  void (*make)(const std::string& path, const std::string& outside);
};

const Kind kKinds[] = {
    {"file", "file", "file",
     [](const std::string& path, const std::string&) { WriteTo(path, "abc"); }},
    {"empty file", "file", "file",
     [](const std::string& path, const std::string&) { WriteTo(path, ""); }},
    {"empty folder", "folder", "folder",
     [](const std::string& path, const std::string&) { MakeDir(path); }},
    {"folder with a file", "folder", "folder",
     [](const std::string& path, const std::string&) {
       MakeDir(path);
       WriteTo(path + "/f", "f");
     }},
    {"FIFO", "fifo", "file",
     [](const std::string& path, const std::string&) {
       ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
       Stamp(path);
     }},
    {"socket", "socket", "file",
     [](const std::string& path, const std::string&) {
       Socket(path);
       Stamp(path);
     }},
    {"device", "char device", "file",
     [](const std::string& path, const std::string&) {
       Device(path);
       Stamp(path);
     }},
    {"link leading nowhere", "nowhere", "link",
     [](const std::string& path, const std::string& outside) {
       ASSERT_EQ(symlink((outside + "/nothing").c_str(), path.c_str()), 0);
       Stamp(path);
     }},
    {"link leading elsewhere", "nowhere", "link",
     [](const std::string& path, const std::string& outside) {
       ASSERT_EQ(symlink((outside + "/nothing-else").c_str(), path.c_str()), 0);
       Stamp(path);
     }},
    {"link leading nowhere, one letter off", "nowhere", "link",
     [](const std::string& path, const std::string& outside) {
       ASSERT_EQ(symlink((outside + "/nothinG").c_str(), path.c_str()), 0);
       Stamp(path);
     }},
    {"link to a file", "file", "file",
     [](const std::string& path, const std::string& outside) {
       ASSERT_EQ(symlink((outside + "/file").c_str(), path.c_str()), 0);
     }},
    {"link to a folder", "folder", "folder",
     [](const std::string& path, const std::string& outside) {
       ASSERT_EQ(symlink((outside + "/folder").c_str(), path.c_str()), 0);
     }},
    {"link to its own folder", "loop", "folder",
     [](const std::string& path, const std::string&) { ASSERT_EQ(symlink(".", path.c_str()), 0); }},
    {"absent", "", "file", [](const std::string&, const std::string&) {}},
};

// What a run of `first` against `second` (each "e" in its tree, `a` and `b`) reports
// between its checking lines: in the structure pass, and in the data pass with Check Data.
struct Expected {
  std::string structure, data;
};
Expected Findings(const Kind& first, const Kind& second, const std::string& a,
                  const std::string& b) {
  const std::string e = b + "/e";
  const std::string one = first.kind, two = second.kind;
  if (one.empty() && two.empty()) return {};
  if (one.empty()) return {second.Folder() ? ExtraFolder(e) : ExtraFile(e), ""};
  if (two.empty()) return {first.Folder() ? MissingFolder(e) : MissingFile(e), ""};
  if (one != two)
    return {(first.Folder() ? MissingFolder(e) : MissingFile(e)) +
                (second.Folder() ? ExtraFolder(e) : ExtraFile(e)),
            ""};
  // One kind: files may differ in size, a folder's file be missing or extra, and two links
  // that lead nowhere differ in their targets (whose length is a link's size, which the
  // structure pass compares).
  const bool firstEmpty = std::string(first.name).starts_with("empty");
  const bool secondEmpty = std::string(second.name).starts_with("empty");
  if (one == "file") return {firstEmpty != secondEmpty ? SizeDiffers(e) : "", ""};
  if (one == "folder" && firstEmpty != secondEmpty)
    return {firstEmpty ? ExtraFile(e + "/f") : MissingFile(e + "/f"), ""};
  if (one == "nowhere") {
    const std::filesystem::path targets[2] = {std::filesystem::read_symlink(a + "/e"),
                                              std::filesystem::read_symlink(e)};
    // Data is compared only where the sizes agree, as for regular files.
    if (targets[0].native().size() != targets[1].native().size()) return {SizeDiffers(e), ""};
    if (targets[0] != targets[1]) return {"", DataDiffers(e)};
  }
  return {};
}

// The report of a whole run, as the run writes it.
std::string Report(const Expected& findings, bool checkData) {
  if (checkData)
    return kStartLine + kCheckingSizes + findings.structure + kCheckingData + findings.data +
           (findings.structure.empty() && findings.data.empty() ? kSummaryData : "") + kCompleted;
  return kStartLine + kCheckingTimes +
         (findings.structure.empty() ? kSummaryTimes : findings.structure) + kCompleted;
}

// Each finding of "e" names the entry it is about: MISSING the first tree's, EXTRA the
// second's, and a difference between two of one kind either.
void ExpectEntriesNamed(const std::vector<RecordingPort::Noted>& noted, const Kind& first,
                        const Kind& second, const char* run) {
  for (const RecordingPort::Noted& finding : noted) {
    if (!finding.path.ends_with("/e")) continue;  // a folder's file
    const std::string named = finding.folder ? "folder" : finding.link ? "link" : "file";
    EXPECT_EQ(named, finding.kind == FindingKind::Extra ? second.entry : first.entry)
        << run << ": " << testing::PrintToString(finding);
  }
}

TEST(EntryKinds, EveryKindAgainstEveryOtherInRunsOfTwoTreesAndOfAManifest) {
  for (const Kind& first : kKinds) {
    for (const Kind& second : kKinds) {
      SCOPED_TRACE(std::string(first.name) + " against " + std::string(second.name));
      TempDir temp;
      const std::string a = temp.MakeFolder("A"), b = temp.MakeFolder("B");
      const std::string outside = temp.MakeFolder("T");
      WriteTo(outside + "/file", "abc");
      MakeDir(outside + "/folder");
      WriteTo(outside + "/folder/f", "f");
      ASSERT_NO_FATAL_FAILURE(first.make(a + "/e", outside));
      ASSERT_NO_FATAL_FAILURE(second.make(b + "/e", outside));
      for (const std::string& file :
           {outside + "/file", outside + "/folder/f", a + "/e/f", b + "/e/f", a + "/e", b + "/e"}) {
        struct stat st;
        if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Stamp(file);
      }
      const std::string manifest = temp / "manifest";
      ASSERT_EQ(WriteManifest(a, manifest), 0);
      RecordedTree tree;
      ManifestHeader header;
      ASSERT_EQ(ReadManifest(manifest, &tree, &header), "");

      const Expected findings = Findings(first, second, a, b);
      for (bool checkData : {false, true}) {
        SCOPED_TRACE(checkData ? "with Check Data" : "without Check Data");
        const std::string expected = Report(findings, checkData);
        FixedClockPlatform clock;
        std::vector<RecordingPort::Noted> noted;
        EXPECT_EQ(FolderRunLog(clock, a, b, checkData, nullptr, nullptr, {}, {}, nullptr, &noted),
                  expected)
            << "two trees";
        ExpectEntriesNamed(noted, first, second, "two trees");
        RecordedPlatform recorded(clock, tree, manifest);
        EXPECT_EQ(FolderRunLog(recorded, manifest, b, checkData, nullptr, &recorded, {}, {},
                               nullptr, &noted),
                  expected)
            << "against the manifest";
        ExpectEntriesNamed(noted, first, second, "against the manifest");
      }
      // Two of one kind whose names pair by case alone are compared as two of one name.
      if (first.kind != std::string_view(second.kind) || *first.kind == '\0') continue;
      SCOPED_TRACE("E against e, --ignore-case");
      ASSERT_EQ(rename((a + "/e").c_str(), (a + "/E").c_str()), 0);
      for (bool checkData : {false, true}) {
        SCOPED_TRACE(checkData ? "with Check Data" : "without Check Data");
        FixedClockPlatform clock;
        std::vector<RecordingPort::Noted> noted;
        EXPECT_EQ(FolderRunLog(clock, a, b, checkData, nullptr, nullptr, {}, {false, true}, nullptr,
                               &noted),
                  Report(findings, checkData));
        ExpectEntriesNamed(noted, first, second, "paired by case");
      }
    }
  }
}

}  // namespace
}  // namespace kelvara
