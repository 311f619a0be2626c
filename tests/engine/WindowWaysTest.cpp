// The choice between mapping and reading the windows of large pairs: a trial of the
// mapped way after the first windows, the cheaper way kept, noise that only ever adds
// time ignored, trials again later, and reading for good once a file cannot be mapped.
#include "checks/WindowWays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvara {
namespace {

// Takes `windows` windows as the chooser says, each costing what `cost` gives for its way
// and its index; returns the ways taken, as a string of 'r' and 'm'.
std::string TakeWindows(WindowWays& ways, int windows,
                        const std::function<std::int64_t(WindowWays::Way, int)>& cost) {
  std::string taken;
  for (int i = 0; i < windows; ++i) {
    const WindowWays::Way way = ways.Next();
    taken += way == WindowWays::kMap ? 'm' : 'r';
    ways.Note(way, cost(way, i));
  }
  return taken;
}

TEST(WindowWays, MapsOnTrialAfterFourWindowsAndKeepsTheCheaperWay) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> reads, maps;  // costs in order; the last repeats
    const char* taken;
  };
  const Case cases[] = {
      {"mapping cheaper", {100}, {50}, "rrrrmmmmmmmm"},
      {"reading cheaper", {100}, {300}, "rrrrmmmrrrrr"},
      {"a tie keeps reading", {100}, {100}, "rrrrmmmrrrrr"},
      {"a busy moment in one read does not make mapping look cheaper",
       {100, 100, 9000, 100},
       {150},
       "rrrrmmmrrrrr"},
      {"nor does one in a mapped window make it look dearer",
       {100},
       {9000, 50, 50},
       "rrrrmmmmmmmm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowWays ways;
    int reads = 0, maps = 0;
    auto pick = [](const std::vector<std::int64_t>& costs, int& index) {
      return costs[std::min<std::size_t>(index++, costs.size() - 1)];
    };
    EXPECT_EQ(TakeWindows(ways, 12,
                          [&](WindowWays::Way way, int) {
                            return way == WindowWays::kRead ? pick(c.reads, reads)
                                                            : pick(c.maps, maps);
                          }),
              c.taken);
  }
}

TEST(WindowWays, PutsTheSlowerWayToTrialAgainLessAndLessOften) {
  WindowWays ways;
  // Reading stays cheaper throughout: the trials are the only mapped windows.
  const std::string taken = TakeWindows(
      ways, 4000, [](WindowWays::Way way, int) { return way == WindowWays::kRead ? 100 : 300; });
  std::vector<std::size_t> trials;
  for (std::size_t at = taken.find('m'); at != std::string::npos; at = taken.find('m', at + 3)) {
    EXPECT_EQ(taken.substr(at, 3), "mmm");
    trials.push_back(at);
  }
  EXPECT_EQ(trials, (std::vector<std::size_t>{4, 4 + 1024, 4 + 1024 + 2048}));
}

TEST(WindowWays, ConditionsThatChangeAreFoundAtTheNextTrial) {
  WindowWays ways;
  // Mapping is dearer at first, then cheaper (the files' pages came to sit differently).
  const std::string taken = TakeWindows(ways, 1040, [](WindowWays::Way way, int i) -> std::int64_t {
    if (way == WindowWays::kRead) return 100;
    return i < 500 ? 300 : 50;
  });
  EXPECT_EQ(taken.substr(0, 12), "rrrrmmmrrrrr");
  EXPECT_EQ(taken.substr(1025, 15), "rrrmmmmmmmmmmmm") << "mapped from the second trial on";
}

TEST(WindowWays, AFileThatCannotBeMappedMakesEveryWindowRead) {
  WindowWays ways;
  EXPECT_EQ(TakeWindows(ways, 5, [](WindowWays::Way, int) { return 100; }), "rrrrm");
  ways.MappingFailed();
  EXPECT_EQ(TakeWindows(ways, 3000, [](WindowWays::Way, int) { return 100; }),
            std::string(3000, 'r'));
}

}  // namespace
}  // namespace kelvara
