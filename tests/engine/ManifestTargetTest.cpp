// Where a manifest is written, for each kind of name it may be given: a new name, a file
// (empty, a manifest, something else), a link to each of those, a chain of links, a link to
// a folder, a descriptor's link in /proc to a file, to a file that is gone and to a pipe, a
// FIFO, and /dev/stdout as a fake platform spells it. The manifest lands where the name
// leads, the links stay as they were, and nothing else in the folder changes.
#include "manifest/ManifestTarget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "manifest/ManifestReader.h"
#include "manifest/ManifestWriter.h"

namespace kelvara {
namespace {

using namespace test;
using Kind = ManifestTarget::Kind;
namespace fs = std::filesystem;

// Every name in `folder` with what it is: a link's target, a file's bytes, "(folder)".
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink())
      names[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      names[name] = "(folder)";
    else if (entry.is_fifo())
      names[name] = "(fifo)";
    else
      names[name] = ReadText(entry.path());
  }
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool IsWholeManifest(const std::string& text) {
  return text.starts_with("{\"format\":\"kelvara-manifest\"") &&
         text.find("{\"entries\":") != std::string::npos && text.ends_with("}\n");
}

// Reads what is in the descriptor `fd` until its end, or what is there now for a file.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (long n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

struct Case {
  const char* what;
  // Makes FILE in `dir` (its folder "out" holds a file of its own, "other") and gives its
  // path; `fd` gets a descriptor the case reads the manifest back from, if it needs one.
  std::function<std::string(const std::string& dir, int* fd)> make;
  Kind kind;
  std::string path;  // where the manifest lands, relative to the folder; "" for FILE itself
  int openError = 0;
  std::function<std::string(int fd)> readBack;  // a stream's manifest, or null: at `path`
};

TEST(ManifestTarget, EachKindOfNameIsWrittenWhereItLeadsAndNothingElseChanges) {
  const std::string manifestText = "{\"format\":\"kelvara-manifest\",\"version\":2}\n";
  const auto file = [](const std::string& dir, const std::string& text) {
    const std::string path = dir + "/m";
    WriteText(path, text);
    return path;
  };
  const auto link = [](const std::string& dir, const std::string& target) {
    const std::string path = dir + "/l";
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << std::strerror(errno);
    return path;
  };
  const auto fromStart = [](int fd) {
    lseek(fd, 0, SEEK_SET);
    return Drain(fd);
  };
  const Case cases[] = {
      {"a new name", [](const std::string& dir, int*) { return dir + "/m"; }, Kind::New, "m", 0,
       nullptr},
      {"an empty file", [&](const std::string& dir, int*) { return file(dir, ""); }, Kind::Regular,
       "m", 0, nullptr},
      {"a manifest", [&](const std::string& dir, int*) { return file(dir, manifestText); },
       Kind::Regular, "m", 0, nullptr},
      {"a file that is not a manifest",
       [&](const std::string& dir, int*) { return file(dir, "photo"); }, Kind::Regular, "m", 0,
       nullptr},
      {"a link that leads nowhere yet",
       [&](const std::string& dir, int*) { return link(dir, "m"); }, Kind::New, "m", 0, nullptr},
      {"a link to an empty file",
       [&](const std::string& dir, int*) {
         file(dir, "");
         return link(dir, "m");
       },
       Kind::Regular, "m", 0, nullptr},
      {"a link to a manifest",
       [&](const std::string& dir, int*) {
         file(dir, manifestText);
         return link(dir, "m");
       },
       Kind::Regular, "m", 0, nullptr},
      {"a link to a file that is not a manifest",
       [&](const std::string& dir, int*) {
         file(dir, "photo");
         return link(dir, "m");
       },
       Kind::Regular, "m", 0, nullptr},
      {"a chain of links into another folder, by an absolute and a relative text",
       [&](const std::string& dir, int*) {
         fs::create_directory(dir + "/sub");
         WriteText(dir + "/sub/m", manifestText);
         EXPECT_EQ(symlink("sub/m", (dir + "/first").c_str()), 0);
         return link(dir, dir + "/first");
       },
       Kind::Regular, "sub/m", 0, nullptr},
      {"a link to a folder",
       [&](const std::string& dir, int*) {
         fs::create_directory(dir + "/sub");
         return link(dir, "sub");
       },
       Kind::Folder, "sub", EISDIR, nullptr},
      {"a link to itself", [&](const std::string& dir, int*) { return link(dir, "l"); }, Kind::New,
       "", ELOOP, nullptr},
      {"a descriptor's link to a file",
       [&](const std::string& dir, int* fd) {
         const std::string path = file(dir, "");
         *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         return "/proc/self/fd/" + std::to_string(*fd);
       },
       Kind::Regular, "m", 0, nullptr},
      {"a descriptor's link to a file that is gone, written straight into",
       [&](const std::string& dir, int* fd) {
         const std::string path = file(dir, "old text, longer than nothing");
         *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         unlink(path.c_str());
         return "/proc/self/fd/" + std::to_string(*fd);
       },
       Kind::Stream, "", 0, fromStart},
      {"a descriptor's link to a pipe, written straight into",
       [&](const std::string&, int* fd) {
         int ends[2];
         EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
         *fd = ends[0];
         // The write end stays open for the test's life: the link leads to it.
         return "/proc/self/fd/" + std::to_string(ends[1]);
       },
       Kind::Stream, "", 0,
       [](int fd) {
         fcntl(fd, F_SETFL, O_NONBLOCK);
         return Drain(fd);
       }},
      {"a FIFO, written straight into",
       [&](const std::string& dir, int* fd) {
         const std::string path = dir + "/fifo";
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // its reader
         return path;
       },
       Kind::Stream, "", 0, [](int fd) { return Drain(fd); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    temp.WriteFile("top/a.txt", "alpha");
    const std::string dir = temp.MakeFolder("out");
    WriteText(dir + "/other", "left alone");
    int fd = -1;
    const std::string name = c.make(dir, &fd);
    const std::map<std::string, std::string> before = Contents(dir);

    ManifestTarget target;
    const int err = FindManifestTarget(name, Platform::System(), &target);
    EXPECT_EQ(err, c.openError == ELOOP ? ELOOP : 0);
    if (err == 0) {
      EXPECT_EQ(target.kind, c.kind);
      EXPECT_EQ(target.path, c.path.empty() ? name : dir + "/" + c.path);
      EXPECT_EQ(target.link, name.ends_with("/l") || name.starts_with("/proc"));
    }
    EXPECT_EQ(WriteManifest(temp / "top", name), c.openError);

    std::map<std::string, std::string> after = Contents(dir);
    std::string written;
    if (c.readBack) {
      written = c.readBack(fd);
    } else if (c.openError == 0) {
      written = after[c.path];
      after.erase(c.path);
    }
    EXPECT_EQ(c.openError == 0, IsWholeManifest(written)) << written;
    // Everything but the manifest's own name as it was: links, the folder's other file, no
    // temporary file beside.
    std::map<std::string, std::string> kept = before;
    if (!c.readBack && c.openError == 0) kept.erase(c.path);
    EXPECT_EQ(after, kept);
    if (fd >= 0) close(fd);
  }
}

// /dev/stdout is a link to /proc/self/fd/1, whose text names a pipe: written straight into,
// never renamed over. Asked of a platform that spells those links, so that no test ever
// comes near the machine's own /dev/stdout.
TEST(ManifestTarget, StandardOutputByItsLinksIsAStreamAndNeverRenamedOver) {
  class Links : public Platform {
   public:
    int Stat(int folder, const char* name, bool followLinks, FileStatus* out) override {
      const std::string path = name;
      *out = FileStatus{};
      if (path == "/dev/stdout" || path == "/proc/self/fd/1") {
        out->mode = followLinks ? (S_IFIFO | 0600) : (S_IFLNK | 0777);
        out->inode = followLinks ? 77 : path.size();
        return 0;
      }
      return path == "/proc/self/fd/pipe:[77]" ? ENOENT
                                               : Platform::Stat(folder, name, followLinks, out);
    }
    int ReadLink(int folder, const char* name, std::string* target) override {
      const std::string path = name;
      if (path == "/dev/stdout")
        *target = "/proc/self/fd/1";
      else if (path == "/proc/self/fd/1")
        *target = "pipe:[77]";
      else
        return Platform::ReadLink(folder, name, target);
      return 0;
    }
  } links;
  ManifestTarget target;
  ASSERT_EQ(FindManifestTarget("/dev/stdout", links, &target), 0);
  EXPECT_EQ(target.kind, Kind::Stream);
  EXPECT_EQ(target.path, "/dev/stdout");
  EXPECT_TRUE(target.link);
}

}  // namespace
}  // namespace kelvara
