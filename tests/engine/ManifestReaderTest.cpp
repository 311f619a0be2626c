// Reading manifests back: a manifest that the writer wrote and something damaged since is
// refused, saying why; one left as written reads back as the tree it recorded, whatever
// bytes its names, targets and patterns hold.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "checks/EntryMetadata.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordChecks.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"
#include "system/Sha256.h"
#include "walk/MetadataPairs.h"

namespace kelvara {
namespace {

using namespace test;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A manifest's lines, without their line ends.
struct Lines {
  std::string header;
  std::vector<std::string> entries;
  std::string trailer;

  explicit Lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    header = all.front();
    trailer = all.back();
    entries.assign(all.begin() + 1, all.end() - 1);
  }
  // Every line before the last, each with its end.
  std::string Body() const {
    std::string body = header + "\n";
    for (const std::string& entry : entries) body += entry + "\n";
    return body;
  }
  // The manifest with the last line that `count` entries and the body make.
  std::string Sealed(std::size_t count) const {
    const std::string body = Body();
    return body + "{\"entries\":" + std::to_string(count) + ",\"sha256\":\"" +
           ToHex(Sha256::Of(body)) + "\"}\n";
  }
  // The manifest with a last line that fits the lines as they are now.
  std::string Sealed() const { return Sealed(entries.size()); }
  // The path of each entry line, from the names and depths of the lines up to it (names
  // that need no escapes only, as the fixtures' are).
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths, folders;  // folders: the names down to the last line
    for (const std::string& entry : entries) {
      const std::string kName = "{\"name\":\"", kDepth = "\",\"depth\":";
      const std::size_t nameEnd = entry.find(kDepth);
      if (!entry.starts_with(kName) || nameEnd == std::string::npos)
        throw std::runtime_error("not an entry line: " + entry);
      const std::string name = entry.substr(kName.size(), nameEnd - kName.size());
      const std::size_t depth = std::stoul(entry.substr(nameEnd + kDepth.size()));
      folders.resize(depth);
      std::string path;
      for (std::size_t level = 1; level < depth; ++level) path += folders[level] + "/";
      paths.push_back(depth == 0 ? "" : path + name);
      folders.push_back(name);
    }
    return paths;
  }
  // The index among the entries of the line for `path`.
  std::size_t Find(const std::string& path) const {
    const std::vector<std::string> paths = Paths();
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (paths[i] == path) return i;
    throw std::runtime_error("no line for " + path);
  }
  // The same lines as version 2 wrote them: without the mode, the owners and what else a
  // restore needs (the fixtures' entries have no attributes, hard links or links).
  Lines AsVersion2() const {
    Lines old = *this;
    const std::size_t version = old.header.find("\"version\":3,");
    if (version == std::string::npos) throw std::runtime_error("not version 3: " + header);
    old.header[version + 10] = '2';
    for (std::string& entry : old.entries) {
      const std::size_t mode = entry.find(",\"mode\":");
      if (mode == std::string::npos) continue;
      const std::size_t gid = entry.find(",\"gid\":", mode);
      const std::size_t end = entry.find_first_of(",}", gid + 1);
      entry.erase(mode, end - mode);
    }
    return old;
  }
  // The same lines as version 1 wrote them: each entry by its whole path.
  Lines AsVersion1() const {
    Lines old = AsVersion2();
    const std::size_t version = old.header.find("\"version\":2,");
    old.header[version + 10] = '1';
    const std::vector<std::string> paths = Paths();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t kind = old.entries[i].find(",\"kind\":");
      old.entries[i] = "{\"path\":\"" + paths[i] + "\"" + old.entries[i].substr(kind);
    }
    return old;
  }
};

// A small tree, recorded by the writer: a file at the top and one in a folder.
struct WrittenManifest : ::testing::Test {
  TempDir temp;
  std::string file = temp / "manifest";
  std::string text;

  void SetUp() override {
    temp.WriteFile("top/a.txt", "alpha");
    temp.WriteFile("top/sub/b.txt", "beta");
    // The edits below find its mode as written, whatever the mask.
    ASSERT_EQ(chmod((temp / "top/a.txt").c_str(), 0644), 0);
    ASSERT_EQ(WriteManifest(temp / "top", file), 0);
    text = ReadText(file);
  }

  // Why the manifest `damaged` is refused.
  std::string Refusal(const std::string& damaged) {
    WriteText(file, damaged);
    RecordedTree tree;
    ManifestHeader header;
    return ReadManifest(file, &tree, &header);
  }
};

TEST_F(WrittenManifest, AsWrittenItIsRead) {
  EXPECT_EQ(Refusal(text), "");
  const Lines lines(text);
  EXPECT_EQ(lines.entries.size(), 4u);  // the top, a.txt, sub, sub/b.txt
  EXPECT_EQ(lines.Sealed(), text);      // the last line as the tests make it
}

TEST_F(WrittenManifest, DamagedItIsRefusedSayingWhy) {
  const Lines lines(text);
  // Bytes that are no manifest, the same on every run.
  std::mt19937 bits(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(bits());

  struct Damage {
    const char* what;
    std::function<std::string()> make;
    std::string says;
  };
  const Damage damages[] = {
      {"an empty file", [] { return std::string(); }, "is empty"},
      {"the first line alone", [&] { return lines.header + "\n"; }, "is cut short"},
      {"the last line removed", [&] { return lines.Body(); }, "is cut short"},
      {"cut in the middle of the last line",
       [&] { return text.substr(0, text.size() - lines.trailer.size() / 2); }, "is cut short"},
      {"cut in the middle of an entry",
       [&] { return text.substr(0, text.find(lines.entries[2]) + 10); }, "is cut short"},
      {"one byte of an entry changed",
       [&] {
         Lines changed = lines;
         std::string& entry = changed.entries[changed.Find("a.txt")];
         entry[entry.find("\"size\":5,") + 7] = '6';
         return changed.Body() + lines.trailer + "\n";
       },
       "has been changed since it was written: its checksum does not match"},
      {"another version, the last line made anew",
       [&] {
         Lines changed = lines;
         const std::size_t at = changed.header.find("\"version\":3,");
         changed.header[at + 10] = '4';
         return changed.Sealed();
       },
       "is a manifest of version 4; this kelvara-verify reads versions 1 to 3"},
      {"random bytes", [&] { return noise; }, "is not a Kelvara manifest"},
      {"random text", [] { return std::string("hello\nworld\n"); }, "is not a Kelvara manifest"},
      {"a JSON object of another format",
       [] { return std::string("{\"format\":\"another-tool\",\"version\":1}\n{\"a\":1}\n"); },
       "is not a Kelvara manifest"},
      {"an entry before its folder, the last line made anew",
       [&] {
         Lines changed = lines;
         const std::size_t inner = changed.Find("sub/b.txt");
         const std::size_t folder = changed.Find("sub");
         std::swap(changed.entries[inner], changed.entries[folder]);
         return changed.Sealed();
       },
       "line " + std::to_string(2 + lines.Find("sub")) + ": its folder is not recorded before it"},
      {"two entries of one name in a folder, the last line made anew",
       [&] {
         Lines changed = lines;
         const std::size_t at = changed.Find("a.txt");
         changed.entries.insert(changed.entries.begin() + at, changed.entries[at]);
         return changed.Sealed();
       },
       "names an entry twice"},
      {"two entries of one name in a folder below the top, the last line made anew",
       [&] {
         Lines changed = lines;
         const std::size_t at = changed.Find("sub/b.txt");
         changed.entries.insert(changed.entries.begin() + at, changed.entries[at]);
         return changed.Sealed();
       },
       "names an entry twice"},
      {"an entry that is no JSON object, the last line made anew",
       [&] {
         Lines changed = lines;
         changed.entries[changed.Find("a.txt")] = "[\"a.txt\"]";
         return changed.Sealed();
       },
       "line " + std::to_string(2 + lines.Find("a.txt")) + ": it is not a JSON object"},
      {"a count of entries one too many, the checksum made anew",
       [&] { return lines.Sealed(lines.entries.size() + 1); },
       "has been changed since it was written: it does not hold as many entries as it says"},
      {"a count of entries one too few, the checksum made anew",
       [&] { return lines.Sealed(lines.entries.size() - 1); },
       "has been changed since it was written: it does not hold as many entries as it says"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const std::string refusal = Refusal(damage.make());
    EXPECT_NE(refusal.find(damage.says), std::string::npos) << refusal;
  }
}

// An edit whose last line is made anew passes the checksum, which catches accidents only:
// every line is then read strictly, and one that the writer would never have written is
// refused with its number, rather than read leniently into a tree the writer never saw.
TEST_F(WrittenManifest, EditedAndResealedEachLineIsReadStrictly) {
  const Lines lines(text);
  const std::string topLine = "line 2";
  const std::string fileLine = "line " + std::to_string(2 + lines.Find("a.txt"));
  const std::string folderLine = "line " + std::to_string(2 + lines.Find("sub"));
  const std::string innerLine = "line " + std::to_string(2 + lines.Find("sub/b.txt"));
  const char* kDigest = "\"0000000000000000000000000000000000000000000000000000000000000000\"";
  const char* kNotWritten =
      ": it is not written as the writer writes its lines (a blank, or an escape it does not "
      "write)";
  struct Edit {
    const char* what;
    const char* path;  // the entry's line, or nullptr for the first line
    std::string from;  // "}": the line's end, to add members before it
    std::string to;
    std::string says;
  };
  const Edit edits[] = {
      // Numbers and values that JSON or the format does not allow.
      {"a size with a leading zero", "a.txt", "\"size\":5,", "\"size\":05,",
       fileLine + ": it is not a JSON object"},
      {"a size as a string", "a.txt", "\"size\":5,", "\"size\":\"5\",",
       fileLine + ": its \"size\" is not a whole number"},
      {"a kind as a number", "a.txt", "\"kind\":\"file\"", "\"kind\":1",
       fileLine + ": its \"kind\" is not a string"},
      {"a loop's level as a string", "sub", "}", ",\"up\":\"5\"}",
       folderLine + ": its \"up\" is not a whole number"},
      {"a checksum in capitals", "a.txt", "\"sha256\":\"", "\"sha256\":\"ABCDEF",
       fileLine + ": its checksum is missing"},
      // Keys that no line of its kind holds.
      {"a key that the writer never writes", "a.txt", "}", ",\"trusted\":true}",
       fileLine + ": it holds a key that is not written on such a line"},
      {"a folder's key on a file", "a.txt", "}", ",\"device\":0}",
       fileLine + ": it holds a key that is not written on such a line"},
      {"a file's checksum on a folder", "sub", "}", std::string(",\"sha256\":") + kDigest + "}",
       folderLine + ": it holds a key that is not written on such a line"},
      {"a name given twice", "a.txt", "}", ",\"name_base64\":\"YS50eHQ=\"}",
       fileLine + ": it gives both \"name\" and \"name_base64\""},
      {"a size beside an unread status", "a.txt", "}", ",\"error\":\"status\"}",
       fileLine + ": it holds a key that is not written on such a line"},
      // Names and depths that say no entry below the top.
      {"a name with a slash", "a.txt", "\"name\":\"a.txt\"", "\"name\":\"sub/a.txt\"",
       fileLine + ": its name is not the name of an entry"},
      {"an empty name", "sub/b.txt", "\"name\":\"b.txt\"", "\"name\":\"\"",
       innerLine + ": its name is not the name of an entry"},
      {"the folder above as a name", "sub/b.txt", "\"name\":\"b.txt\"", "\"name\":\"..\"",
       innerLine + ": its name is not the name of an entry"},
      {"no depth", "a.txt", ",\"depth\":1", "", fileLine + ": it has no depth"},
      {"a depth as a string", "a.txt", "\"depth\":1", "\"depth\":\"1\"",
       fileLine + ": its \"depth\" is not a whole number"},
      {"the top's depth below it", "a.txt", "\"depth\":1", "\"depth\":0",
       fileLine + ": its depth is not below the recorded path"},
      {"a depth below a file", "sub/b.txt", "\"depth\":2", "\"depth\":3",
       innerLine + ": its folder is not recorded before it"},
      {"a depth far below anything", "sub/b.txt", "\"depth\":2", "\"depth\":9223372036854775807",
       innerLine + ": its folder is not recorded before it"},
      {"a second top", "a.txt", "\"name\":\"a.txt\",\"depth\":1", "\"name\":\"\",\"depth\":0",
       fileLine + ": its name is not the name of an entry"},
      // Errors where the writer records none.
      {"an error on the top", "", "}", ",\"error\":\"list\"}",
       topLine + ": the recorded path itself could not be read: nothing was recorded"},
      {"an unread file's error on a folder", "sub", "}", ",\"error\":\"read\"}",
       folderLine + ": it names an error that an entry of its kind does not have"},
      {"entries in a folder whose status was not read", "sub", lines.entries[lines.Find("sub")],
       "{\"name\":\"sub\",\"depth\":1,\"kind\":\"folder\",\"error\":\"status\"}",
       innerLine + ": its folder is not recorded before it"},
      // A first line that would check less than was recorded.
      {"a pattern that passes over every name", nullptr, "\"exclude\":[]", "\"exclude\":[\"*\"]",
       "line 1: a pattern passes over every name, so that nothing would be checked"},
      {"a pattern that passes over every name, in base64 though it is UTF-8", nullptr,
       "\"exclude\":[]", "\"exclude\":[],\"exclude_base64\":[\"Pyo=\"]",
       "line 1: a pattern in \"exclude_base64\" is UTF-8, which is written in \"exclude\""},
      {"a pattern that passes over a recorded entry", nullptr, "\"exclude\":[]",
       "\"exclude\":[\"a.*\"]",
       fileLine + ": its name is one that the manifest's patterns pass over"},
      {"a key that the writer never writes", nullptr, "}", ",\"signed\":true}",
       "line 1: it holds a key that is not written on such a line"},
      {"one file system as a string", nullptr, "\"one_file_system\":false",
       "\"one_file_system\":\"no\"", "line 1: its \"one_file_system\" is not true or false"},
      {"no patterns", nullptr, ",\"exclude\":[]", "",
       "line 1: it does not say what was recorded, when and how"},
      // The same values spelt as the writer never spells them: a line that a lenient
      // reading takes for the same is not the line that was written.
      {"a blank after a colon", "a.txt", "\"size\":5,", "\"size\": 5,", fileLine + kNotWritten},
      {"a tab between members", "a.txt", "\"size\":5,", "\"size\":5,\t", fileLine + kNotWritten},
      {"a blank at the line's end", "a.txt", "}", "} ", fileLine + kNotWritten},
      {"a letter escaped", "a.txt", "\"name\":\"a.txt\"", "\"name\":\"\\u0061.txt\"",
       fileLine + kNotWritten},
      {"a slash escaped", "a.txt", "\"kind\":\"file\"", "\"kind\":\"fi\\/le\"",
       fileLine + kNotWritten},
      {"a line feed escaped as a number", "a.txt", "\"name\":\"a.txt\"",
       "\"name\":\"a\\u000a.txt\"", fileLine + kNotWritten},
      {"a control escaped in capitals", "a.txt", "\"name\":\"a.txt\"", "\"name\":\"a\\u001F.txt\"",
       fileLine + kNotWritten},
      {"a carriage return escaped by its letter", "a.txt", "\"name\":\"a.txt\"",
       "\"name\":\"a\\r.txt\"", fileLine + kNotWritten},
      {"a file system numbered -0", "sub", "\"device\":0", "\"device\":-0",
       folderLine + kNotWritten},
      {"a blank in the first line", nullptr, "\"exclude\":[]", "\"exclude\": []",
       "line 1" + std::string(kNotWritten)},
      {"a UTF-8 name in base64", "a.txt", "\"name\":\"a.txt\"", "\"name_base64\":\"YS50eHQ=\"",
       fileLine + ": its \"name_base64\" holds UTF-8, which is written as \"name\""},
      {"bytes in base64 with padding bits set", "a.txt", "\"name\":\"a.txt\"",
       "\"name_base64\":\"/x==\"", fileLine + ": its \"name_base64\" is not base64"},
      {"a UTF-8 pattern in base64", nullptr, "\"exclude\":[]",
       "\"exclude\":[],\"exclude_base64\":[\"eio=\"]",
       "line 1: a pattern in \"exclude_base64\" is UTF-8, which is written in \"exclude\""},
      {"no pattern in base64", nullptr, "\"exclude\":[]", "\"exclude\":[],\"exclude_base64\":[]",
       "line 1: its \"exclude_base64\" is empty"},
      // What a restore needs: the mode, the owners, the attributes, the hard-link groups and
      // the links followed, as the writer writes them, and nothing else.
      {"attributes of any bytes, a hard-link group and a link", "a.txt", "}",
       ",\"xattr\":[\"security.capability\",\"\\u0001\",\"user.a\",\"1\"],"
       "\"xattr_base64\":[\"dXNlci5i\",\"/w==\"],\"links\":2,\"link_group\":0,"
       "\"link_target\":\"b\"}",
       ""},
      {"an attributes' error", "sub", "}", ",\"xattr_error\":13}", ""},
      {"no mode", "a.txt", ",\"mode\":420", "", fileLine + ": its mode or owners are missing"},
      {"no owner", "sub", ",\"uid\":", ",\"user\":",
       folderLine + ": it holds a key that is not written on such a line"},
      {"a mode beyond 07777", "a.txt", "\"mode\":420", "\"mode\":4096",
       fileLine + ": its mode or owners are not a mode and owners"},
      {"a mode as a string", "a.txt", "\"mode\":420", "\"mode\":\"0644\"",
       fileLine + ": its \"mode\" is not a whole number"},
      {"a negative owner", "a.txt", "\"uid\":", "\"uid\":-1",
       fileLine + ": its mode or owners are not a mode and owners"},
      {"a group beyond 32 bits", "", "\"gid\":", "\"gid\":4294967296",
       topLine + ": its mode or owners are not a mode and owners"},
      {"a mode where the status was not read", "sub", lines.entries[lines.Find("sub")],
       "{\"name\":\"sub\",\"depth\":1,\"kind\":\"folder\",\"error\":\"status\",\"mode\":420}",
       folderLine + ": it holds a key that is not written on such a line"},
      {"an attribute's name alone", "a.txt", "}", ",\"xattr\":[\"user.a\"]}",
       fileLine + ": its attributes are not given as names and values"},
      {"no attributes in a list", "a.txt", "}", ",\"xattr\":[]}",
       fileLine + ": its attributes are not given as names and values"},
      {"attributes as a string", "a.txt", "}", ",\"xattr\":\"user.a\"}",
       fileLine + ": its \"xattr\" is not a list of strings"},
      {"an attribute that is not recorded", "a.txt", "}",
       ",\"xattr\":[\"security.selinux\",\"x\"]}",
       fileLine + ": it names an attribute that is not recorded"},
      {"a trusted attribute in base64", "a.txt", "}",
       ",\"xattr_base64\":[\"dHJ1c3RlZC5h\",\"/w==\"]}",
       fileLine + ": it names an attribute that is not recorded"},
      {"attributes out of order", "a.txt", "}", ",\"xattr\":[\"user.b\",\"1\",\"user.a\",\"2\"]}",
       fileLine + ": its attributes are not in the order of their names"},
      {"an attribute named twice", "a.txt", "}",
       ",\"xattr\":[\"user.a\",\"1\"],\"xattr_base64\":[\"dXNlci5h\",\"/w==\"]}",
       fileLine + ": it names an attribute twice"},
      {"a UTF-8 attribute in base64", "a.txt", "}", ",\"xattr_base64\":[\"dXNlci5h\",\"eA==\"]}",
       fileLine + ": its \"xattr_base64\" holds UTF-8, which is written in \"xattr\""},
      {"an attribute in base64 with padding bits set", "a.txt", "}",
       ",\"xattr_base64\":[\"dXNlci5h\",\"/x==\"]}",
       fileLine + ": its \"xattr_base64\" is not base64"},
      {"an attributes' error beside attributes", "a.txt", "}",
       ",\"xattr_error\":13,\"xattr\":[\"user.a\",\"1\"]}",
       fileLine + ": its attributes' error is not one that the writer writes"},
      {"an attributes' error of 0", "a.txt", "}", ",\"xattr_error\":0}",
       fileLine + ": its attributes' error is not one that the writer writes"},
      {"a count of names without its group", "a.txt", "}", ",\"links\":2}",
       fileLine + ": it gives a hard-link group half"},
      {"a hard-link group of one name", "a.txt", "}", ",\"links\":1,\"link_group\":0}",
       fileLine + ": its hard-link group is not one"},
      {"a hard-link group numbered ahead", "a.txt", "}", ",\"links\":2,\"link_group\":1}",
       fileLine + ": its hard-link group is numbered out of order"},
      {"a hard-link group on a folder", "sub", "}", ",\"links\":2,\"link_group\":0}",
       folderLine + ": it holds a key that is not written on such a line"},
      {"a link followed to the top", "", "}", ",\"link_target\":\"b\"}",
       topLine + ": it holds a key that is not written on such a line"},
      {"a link followed with no target", "a.txt", "}", ",\"link_target\":\"\"}",
       fileLine + ": its link target is empty"},
      {"a link followed with a UTF-8 target in base64", "sub", "}",
       ",\"link_target_base64\":\"Yg==\"}",
       folderLine + ": its \"link_target_base64\" holds UTF-8, which is written as "
                    "\"link_target\""},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    Lines changed = lines;
    std::string& line = edit.path ? changed.entries[changed.Find(edit.path)] : changed.header;
    if (edit.from == "}") {
      line.replace(line.size() - 1, 1, edit.to);
    } else {
      const std::size_t at = line.find(edit.from);
      ASSERT_NE(at, std::string::npos) << line;
      line.replace(at, edit.from.size(), edit.to);
    }
    EXPECT_EQ(Refusal(changed.Sealed()), edit.says);
  }

  // A folder on a file system of its own, which the walk does not enter with one file
  // system, or when it is the kernel's own: entries in it were never recorded by a walk.
  for (const bool oneFileSystem : {true, false}) {
    SCOPED_TRACE(oneFileSystem ? "one file system" : "a kernel file system");
    Lines changed = lines;
    std::string& folder = changed.entries[changed.Find("sub")];
    const std::size_t device = folder.find("\"device\":0");
    ASSERT_NE(device, std::string::npos);
    folder.replace(
        device, 10,
        std::string("\"device\":1,\"fs\":\"") + (oneFileSystem ? "ext4" : "proc") + "\"");
    if (oneFileSystem) {
      const std::size_t flag = changed.header.find("\"one_file_system\":false");
      ASSERT_NE(flag, std::string::npos);
      changed.header.replace(flag, 23, "\"one_file_system\":true");
    }
    EXPECT_EQ(Refusal(changed.Sealed()),
              innerLine + ": it lies in a folder on a file system that the walk does not enter");
    // Without the entries inside, it is what the walk recorded.
    changed.entries.erase(changed.entries.begin() + changed.Find("sub/b.txt"));
    EXPECT_EQ(Refusal(changed.Sealed()), "");
  }
}

// A name that is neither a file nor a pipe is refused by its kind, before it is opened:
// the open of a device may do something of its own, and a socket or a folder holds no lines.
TEST(ManifestKinds, WhatIsNeitherAFileNorAPipeIsRefusedUnopened) {
  TempDir temp;
  const std::string socketPath = temp / "socket";
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string file, says;
  } cases[] = {
      {temp.MakeFolder("folder"), "is a folder: a manifest is read from a file or a pipe"},
      {"/dev/null", "is a character device: a manifest is read from a file or a pipe"},
      {socketPath, "is a socket: a manifest is read from a file or a pipe"},
      {temp / "missing", "cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RecordedTree tree;
    ManifestHeader header;
    EXPECT_EQ(ReadManifest(c.file, &tree, &header), c.says);
  }
  close(listening);
}

// A manifest of the version before, which named each entry by its whole path, still reads
// as the tree it recorded, and is refused for the paths that say no entry below the top.
TEST_F(WrittenManifest, OfTheVersionBeforeItIsReadByItsPaths) {
  const Lines lines(text);
  const Lines old = lines.AsVersion1();
  RecordedTree tree;
  ManifestHeader header;
  WriteText(file, old.Sealed());
  ASSERT_EQ(ReadManifest(file, &tree, &header), "");
  ASSERT_EQ(tree.Size(), 4u);
  const std::optional<RecordedEntry> sub = tree.Child(RecordedTree::kTop, "sub");
  ASSERT_TRUE(sub);
  const std::optional<RecordedEntry> inner = tree.Child(sub->folder, "b.txt");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->digest, Sha256::Of("beta"));
  EXPECT_TRUE(tree.Child(RecordedTree::kTop, "a.txt"));

  const std::string fileLine = "line " + std::to_string(2 + lines.Find("a.txt"));
  const std::string innerLine = "line " + std::to_string(2 + lines.Find("sub/b.txt"));
  const struct {
    const char* what;
    const char* path;
    std::string from, to, says;
  } edits[] = {
      {"a path from the root", "a.txt", "\"path\":\"a.txt\"", "\"path\":\"/a.txt\"",
       fileLine + ": its path is not a path below the recorded one"},
      {"a path with an empty name in it", "sub/b.txt", "\"path\":\"sub/", "\"path\":\"sub//",
       innerLine + ": its folder is not recorded before it"},
      {"a path with a parent in it", "sub/b.txt", "\"path\":\"sub/b.txt\"",
       "\"path\":\"sub/../b.txt\"", innerLine + ": its folder is not recorded before it"},
      {"a depth, which that version never wrote", "a.txt", "\"kind\"", "\"depth\":1,\"kind\"",
       fileLine + ": it holds a key that is not written on such a line"},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    Lines changed = old;
    std::string& line = changed.entries[lines.Find(edit.path)];
    const std::size_t at = line.find(edit.from);
    ASSERT_NE(at, std::string::npos) << line;
    line.replace(at, edit.from.size(), edit.to);
    EXPECT_EQ(Refusal(changed.Sealed()), edit.says);
  }
}

// A manifest of version 2 records no metadata: it is read without, and a check of a copy
// with --metadata compares none of it and says so once, where version 3 finds the mode that
// changed since.
TEST_F(WrittenManifest, OfVersion2ItHoldsNoMetadataWhichACheckWithMetadataSaysOnce) {
  const Lines lines(text);
  ASSERT_EQ(chmod((temp / "top/a.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod((temp / "top/sub/b.txt").c_str(), 0600), 0);
  for (const bool version2 : {false, true}) {
    SCOPED_TRACE(version2 ? "version 2" : "version 3");
    WriteText(file, version2 ? lines.AsVersion2().Sealed() : text);
    RecordedTree tree;
    ManifestHeader header;
    ASSERT_EQ(ReadManifest(file, &tree, &header), "");
    EXPECT_EQ(tree.RecordsMetadata(), !version2);
    RecordedPlatform platform(Platform::System(), tree, file);
    RecordChecks checks(platform);
    VerifyState state;
    RecordingPort port(state);
    state.platform = &platform;
    UseTestReads(state);
    state.recorded = &checks;
    state.log.SetLimit(ResultLog::kNoLimit);
    state.mode = Mode::Folder;
    state.folder1 = file;
    state.folder2 = temp / "top";
    state.compareMetadata = true;
    ASSERT_EQ(StartVerify(state, port), StartResult::Started);
    ASSERT_TRUE(WaitForRun(state, 120));
    const std::string log = state.log.Text();
    std::size_t found = 0;
    const std::string mode = "    mode: 0644 (-rw-r--r--) against 0600 (-rw-------)\r\n";
    for (std::size_t at = log.find(mode); at != std::string::npos; at = log.find(mode, at + 1))
      ++found;
    EXPECT_EQ(found, version2 ? 0u : 2u) << log;
    using Noted = std::map<std::pair<int, std::uint64_t>, VerifyState::NotCompared>;
    Noted expected;
    if (version2) expected[{0, MetadataPairs::kRecordsNone}] = {"manifest", {"metadata"}};
    ASSERT_EQ(state.metadataNotCompared.size(), expected.size());
    for (const auto& [mount, noted] : expected) {
      ASSERT_TRUE(state.metadataNotCompared.contains(mount));
      EXPECT_EQ(state.metadataNotCompared.at(mount).type, noted.type);
      EXPECT_EQ(state.metadataNotCompared.at(mount).attributes, noted.attributes);
    }
  }
}

// A manifest grown to any size is refused as soon as a line is longer than any entry's,
// without memory sized by the file's length.
TEST_F(WrittenManifest, GrownToAHundredGigabytesItIsRefused) {
  struct Case {
    const char* what;
    bool written;  // the manifest first, then the hole
    std::string says;
  };
  const Case cases[] = {
      {"a manifest grown", true,
       "line " + std::to_string(Lines(text).entries.size() + 3) +
           ": it is longer than any entry's"},
      {"nothing but a hole", false, "is not a Kelvara manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(file, c.written ? text : "");
    ASSERT_EQ(truncate(file.c_str(), 100LL << 30), 0) << std::strerror(errno);
    RecordedTree tree;
    ManifestHeader header;
    EXPECT_EQ(ReadManifest(file, &tree, &header), c.says);
  }
}

// ------------------------------------------------------------------------------------------
// Round trips

// An entry of the recorded tree as the test made it.
struct Made {
  RecordedEntry::Kind kind;
  std::string content;  // a file's contents, a link's target
  time_t mtime;
  long nanoseconds;
};

TEST(ManifestRoundTrip, NamesTargetsAndPatternsOfAnyBytesReadBackAsRecorded) {
  TempDir temp;
  const std::string top = temp.MakeFolder("top");
  // Names that JSON must escape or cannot hold, a link that leads nowhere with a target that
  // is not UTF-8, a FIFO, and a file larger than a read.
  const std::map<std::string, Made> made = {
      {"new\nline", {RecordedEntry::Kind::File, "1", kStamp + 1, 1}},
      {"back\\slash", {RecordedEntry::Kind::File, "22", kStamp + 2, 999'999'999}},
      {"quo\"te", {RecordedEntry::Kind::File, "333", kStamp + 3, 500'000'000}},
      {"not \xff UTF-8", {RecordedEntry::Kind::File, "", kStamp + 4, 4}},
      {"nowhere", {RecordedEntry::Kind::Link, "gone \xfe there", kStamp + 5, 5}},
      {"pipe", {RecordedEntry::Kind::Fifo, "", kStamp + 6, 6}},
      {"sub", {RecordedEntry::Kind::Folder, "", kStamp + 7, 7}},
      {"sub/large", {RecordedEntry::Kind::File, std::string(2'500'000, 'L') + "end", kStamp, 8}},
  };
  for (const auto& [name, entry] : made) {
    const std::string path = top + "/" + name;
    switch (entry.kind) {
      case RecordedEntry::Kind::File:
        temp.WriteFile("top/" + name, entry.content);
        break;
      case RecordedEntry::Kind::Link:
        ASSERT_EQ(symlink(entry.content.c_str(), path.c_str()), 0);
        break;
      case RecordedEntry::Kind::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
      default:
        temp.MakeFolder("top/" + name);
    }
  }
  // Passed over by the patterns, one of them not UTF-8.
  temp.WriteFile("top/junk.tmp", "junk");
  temp.WriteFile("top/\xfejunk", "junk");
  const std::vector<std::string> patterns = {"*.tmp", "\xfe*"};
  // The times last, "sub" after what it holds.
  for (auto entry = made.rbegin(); entry != made.rend(); ++entry)
    SetModifiedTimeNs(top + "/" + entry->first, entry->second.mtime, entry->second.nanoseconds);

  const std::string file = temp / "manifest";
  ASSERT_EQ(WriteManifest(top, file, patterns), 0);
  RecordedTree tree;
  ManifestHeader header;
  ASSERT_EQ(ReadManifest(file, &tree, &header), "");
  EXPECT_EQ(header.root, top);
  EXPECT_EQ(header.exclusions, patterns);
  EXPECT_FALSE(header.oneFileSystem);

  // Every entry, by its path, and each folder's entries in the order they were listed.
  std::map<std::string, RecordedEntry> found;
  std::function<void(std::uint32_t, const std::string&)> collect = [&](std::uint32_t folder,
                                                                       const std::string& path) {
    std::shared_ptr<const RecordedFolder> entries;
    ASSERT_EQ(tree.Entries(folder, &entries), 0);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries->Size(); ++i) {
      const RecordedEntry child = entries->At(i);
      names.push_back(child.name);
      const std::optional<RecordedEntry> byName = tree.Child(folder, child.name);
      ASSERT_TRUE(byName) << child.name;
      EXPECT_EQ(byName->ordinal, child.ordinal) << child.name;
      found[path + child.name] = child;
      if (child.kind == RecordedEntry::Kind::Folder) collect(child.folder, path + child.name + "/");
    }
    std::vector<std::string> listed;
    for (const std::string& name : ListingOrder(top + "/" + path))
      if (!name.ends_with("junk") && !name.ends_with(".tmp")) listed.push_back(name);
    EXPECT_EQ(names, listed) << "in '" << path << "'";
  };
  collect(RecordedTree::kTop, "");
  ASSERT_EQ(found.size(), made.size());
  for (const auto& [path, want] : made) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(found.contains(path));
    const RecordedEntry& entry = found.at(path);
    EXPECT_EQ(entry.kind, want.kind);
    EXPECT_EQ(entry.fault, RecordedEntry::Fault::None);
    EXPECT_EQ(entry.mtime, want.mtime);
    EXPECT_EQ(entry.mtimeNanoseconds, want.nanoseconds);
    switch (want.kind) {
      case RecordedEntry::Kind::File:
        EXPECT_EQ(entry.size, static_cast<std::int64_t>(want.content.size()));
        EXPECT_EQ(ToHex(entry.digest), ToHex(Sha256::Of(want.content)));
        break;
      case RecordedEntry::Kind::Link:
        EXPECT_EQ(entry.linkTarget, want.content);
        EXPECT_EQ(entry.size, static_cast<std::int64_t>(want.content.size()));
        break;
      case RecordedEntry::Kind::Fifo:
        EXPECT_EQ(entry.size, 0);
        break;
      default:
        break;
    }
  }
}

// What a restore needs reads back as it was recorded: modes, owners, attributes of any
// bytes on files and folders, and hard-link groups, served by the record's platform as the
// system serves the tree itself.
TEST(ManifestRoundTrip, ModesOwnersAttributesAndHardLinksReadBackAsRecorded) {
  TempDir temp;
  const std::string top = temp.MakeFolder("top");
  const std::string file = temp / "manifest";
  const struct {
    const char* path;
    mode_t mode;
    std::vector<std::pair<std::string, std::string>> attributes;
  } made[] = {
      {"text", 04750, {{"user.a", "hello"}, {"user.b", std::string("a\0\n\"", 4)}}},
      {"bytes", 0600, {{"user.bin", "\xff\x00\x01"}, {std::string("user.\xfe"), "x"}}},
      {"folder", 02775, {{"user.folder", "1"}}},
      {"folder/inner", 0640, {}},
      {"linked", 0644, {}},
  };
  for (const auto& m : made) {
    const std::string path = temp / ("top/" + std::string(m.path));
    if (std::string(m.path) == "folder")
      temp.MakeFolder("top/folder");
    else
      temp.WriteFile("top/" + std::string(m.path), m.path);
    ASSERT_EQ(chmod(path.c_str(), m.mode), 0);
    for (const auto& [name, value] : m.attributes)
      if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        if (errno == ENOTSUP) GTEST_SKIP() << "no user.* attributes here";
        FAIL() << std::strerror(errno);
      }
  }
  ASSERT_EQ(link((top + "/linked").c_str(), (top + "/folder/also").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((top + "/bytes").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(WriteManifest(top, file), 0);
  RecordedTree tree;
  ManifestHeader header;
  ASSERT_EQ(ReadManifest(file, &tree, &header), "");
  RecordedPlatform recorded(Platform::System(), tree, file);
  for (const char* path :
       {"", "/text", "/bytes", "/folder", "/folder/inner", "/linked", "/folder/also"}) {
    SCOPED_TRACE(path);
    const std::string real = top + path, served = file + path;
    FileStatus realStatus, servedStatus;
    ASSERT_EQ(Platform::System().Stat(kCurrentFolder, real.c_str(), true, &realStatus), 0);
    ASSERT_EQ(recorded.Stat(kCurrentFolder, served.c_str(), true, &servedStatus), 0);
    EXPECT_EQ(servedStatus.mode, realStatus.mode);
    EXPECT_EQ(servedStatus.owner, realStatus.owner);
    EXPECT_EQ(servedStatus.group, realStatus.group);
    if (!realStatus.IsFolder()) {
      EXPECT_EQ(servedStatus.links, realStatus.links);
    }
    EntryMetadata realMetadata, servedMetadata;
    ReadEntryMetadata(Platform::System(), kCurrentFolder, real.c_str(), true, realStatus,
                      &realMetadata);
    ReadEntryMetadata(recorded, kCurrentFolder, served.c_str(), true, servedStatus,
                      &servedMetadata);
    EXPECT_EQ(servedMetadata.attributesError, realMetadata.attributesError);
    EXPECT_EQ(servedMetadata.attributes, realMetadata.attributes);
  }
  // The two names of one file are one file of the record, and no other file is.
  FileStatus names[3];
  const char* paths[3] = {"/linked", "/folder/also", "/text"};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(recorded.Stat(kCurrentFolder, (file + paths[i]).c_str(), true, &names[i]), 0);
  EXPECT_EQ(names[0].inode, names[1].inode);
  EXPECT_NE(names[0].inode, names[2].inode);
}

}  // namespace
}  // namespace kelvara
