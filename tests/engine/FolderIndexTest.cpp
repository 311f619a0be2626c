// The index of a folder's names and types that the data pass reads from a listing: every
// name listed is found with its own type, and nothing else is, however names resemble one
// another.
#include "walk/FolderIndex.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

TEST(FolderIndex, FindsExactlyTheNamesListedWithTheirTypes) {
  struct Case {
    const char* name;
    int type;  // what Find answers: the d_type, or -1 for a name not listed
  };
  FolderIndex index;
  index.Add("ab", DT_REG);
  index.Add("abc", DT_LNK);
  index.Add("\xe6\x97\xa5\xff", DT_FIFO);  // not valid UTF-8: names are bytes
  index.Add(".hidden", DT_DIR);
  index.Add("with blank", DT_UNKNOWN);
  index.Seal();
  const Case cases[] = {
      {"ab", DT_REG},
      {"abc", DT_LNK},
      {"\xe6\x97\xa5\xff", DT_FIFO},
      {".hidden", DT_DIR},
      {"with blank", DT_UNKNOWN},
      {"a", -1},     // a prefix of a name
      {"abcd", -1},  // a name that a listed one begins
      {"AB", -1},    // case counts
      {"hidden", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(index.Find(c.name), c.type);
  }
}

TEST(FolderIndex, ALargeFolderFindsEveryNameAndNoOther) {
  FolderIndex index;
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("file" + std::to_string(i) + ".dat");
  for (std::size_t i = 0; i < names.size(); ++i) index.Add(names[i], i % 3 == 0 ? DT_REG : DT_LNK);
  EXPECT_EQ(index.Find(names[0]), -1);  // nothing is found before the index is sealed
  index.Seal();
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(index.Find(names[i]), i % 3 == 0 ? DT_REG : DT_LNK) << names[i];
  for (int i = 5000; i < 10000; ++i)
    ASSERT_EQ(index.Find("file" + std::to_string(i) + ".dat"), -1) << i;
  const std::size_t held = index.Bytes();
  EXPECT_GT(held, 5000 * std::string("file0000.dat").size());

  index.Clear();  // gives the memory back
  EXPECT_EQ(index.Find(names[0]), -1);
  EXPECT_LT(index.Bytes(), held / 100);
}

TEST(FolderIndex, AnEmptyListingFindsNothing) {
  FolderIndex index;
  index.Seal();
  EXPECT_EQ(index.Find("anything"), -1);
}

}  // namespace
}  // namespace kelvara
