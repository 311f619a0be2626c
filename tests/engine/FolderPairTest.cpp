// The paths of folder pairs, built from their names as findings are settled in walk order.
#include "walk/FolderPair.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {
namespace {

// A small forest of pairs, by the path of each in the first tree:
//   A (B)             the tops
//   A/x (B/x)
//   A/x/y (B/x/Y)     paired with a name spelt otherwise
//   A/x/y/z (B/x/Y/z)
//   A/w (B/w)
//   A/w/v (B/w/v)
//   / (/mnt)          a second walk, from the root
//   /etc (/mnt/etc)
class Forest {
 public:
  Forest() {
    Top("A", "A", "B");
    Below("A/x", "A", "x", "x");
    Below("A/x/y", "A/x", "y", "Y");
    Below("A/x/y/z", "A/x/y", "z", "z");
    Below("A/w", "A", "w", "w");
    Below("A/w/v", "A/w", "v", "v");
    Top("/", "/", "/mnt");
    Below("/etc", "/", "etc", "etc");
  }
  const std::shared_ptr<FolderPair>& operator[](const std::string& key) { return pairs_.at(key); }

 private:
  void Top(const std::string& key, const char* listed, const char* other) {
    pairs_[key] = std::make_shared<FolderPair>(listed, other);
  }
  void Below(const std::string& key, const std::string& above, const char* listed,
             const char* other) {
    pairs_[key] = std::make_shared<FolderPair>(pairs_.at(above), listed, other);
  }
  std::map<std::string, std::shared_ptr<FolderPair>> pairs_;
};

TEST(PairPaths, EachPairGetsItsOwnPathsWhateverPairCameBefore) {
  struct Step {
    const char* pair;
    const char* listed;
    const char* other;
  };
  // Down, up, across to a cousin, down again, to another walk's tops, and back.
  const std::vector<Step> steps = {
      {"A/x/y/z", "A/x/y/z", "B/x/Y/z"},
      {"A/x", "A/x", "B/x"},
      {"A/x/y", "A/x/y", "B/x/Y"},
      {"A/w/v", "A/w/v", "B/w/v"},
      {"A", "A", "B"},
      {"A/w", "A/w", "B/w"},
      {"A/x/y/z", "A/x/y/z", "B/x/Y/z"},
      {"/etc", "/etc", "/mnt/etc"},
      {"/", "/", "/mnt"},
      {"A/x/y", "A/x/y", "B/x/Y"},
      {"A/x/y", "A/x/y", "B/x/Y"},
  };
  Forest forest;
  PairPaths paths;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pair);
    paths.Reach(forest[step.pair]);
    EXPECT_EQ(paths.listed, step.listed);
    EXPECT_EQ(paths.other, step.other);
  }
}

TEST(PairPaths, AFreedPairsPlaceTakenByANewPairGivesTheNewPairsPaths) {
  PairPaths paths;
  auto top = std::make_shared<FolderPair>("A", "B");
  std::weak_ptr<FolderPair> gone;
  {
    auto first = std::make_shared<FolderPair>(top, "one", "one");
    paths.Reach(first);
    gone = first;
    // The paths hold the pair they lead to; another pair reached lets it go.
    paths.Reach(top);
  }
  EXPECT_TRUE(gone.expired());
  // Allocated like the one freed, likely at its address, at the same depth.
  auto second = std::make_shared<FolderPair>(top, "two", "deux");
  paths.Reach(second);
  EXPECT_EQ(paths.listed, "A/two");
  EXPECT_EQ(paths.other, "B/deux");
}

TEST(FolderPair, ALongChainHeldByItsDeepestPairGoesWithoutDeepRecursion) {
  // Destroyed one within another, this many pairs would overflow the thread's stack.
  constexpr int kDepth = 300'000;
  auto deepest = std::make_shared<FolderPair>("A", "B");
  std::weak_ptr<FolderPair> top = deepest;
  for (int level = 0; level < kDepth; ++level)
    deepest = std::make_shared<FolderPair>(std::move(deepest), "d", "d");
  EXPECT_EQ(deepest->depth, static_cast<std::size_t>(kDepth));
  deepest.reset();
  EXPECT_TRUE(top.expired());
}

}  // namespace
}  // namespace kelvara
