// The SIGBUS guard: a comparison that touches a mapped page past its file's end ends with
// a fault instead of ending the process, and every other SIGBUS still ends the process.
#include "system/FaultGuard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace kelvara {
namespace {

// A file of two pages mapped whole, then cut to its first page: the second page of the
// mapping lies past the end. The file has no name from the start, so that nothing is left
// behind by the death tests' children, which end by the fault.
struct CutMapping {
  long page = sysconf(_SC_PAGESIZE);
  std::string same = std::string(2 * page, 'x');
  int fd = OpenNameless(same);
  const char* mapped =
      static_cast<const char*>(mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));

  CutMapping() {
    EXPECT_NE(mapped, MAP_FAILED);
    EXPECT_EQ(ftruncate(fd, page), 0);
  }
  ~CutMapping() {
    munmap(const_cast<char*>(mapped), 2 * page);
    ::close(fd);
  }

  static int OpenNameless(const std::string& content) {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/kelvara-cut-XXXXXX";
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    if (fd < 0) return fd;
    unlink(name.c_str());
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return fd;
  }
};

TEST(FaultGuard, ComparesLikeMemcmpAndEndsAtAFaultOnEitherSide) {
  CutMapping cut;
  std::string other = cut.same;
  other[10] = 'y';
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    std::size_t size;
    bool equal, faulted;
  };
  const std::size_t page = static_cast<std::size_t>(cut.page);
  const Case cases[] = {
      {"equal, within the file", cut.mapped, cut.same.data(), page, true, false},
      {"different, within the file", cut.mapped, other.data(), page, false, false},
      {"past the end on the first side", cut.mapped, cut.same.data(), 2 * page, false, true},
      {"past the end on the second side", cut.same.data(), cut.mapped, 2 * page, false, true},
      {"nothing to compare", cut.mapped + page, cut.same.data(), 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool faulted = true;
    EXPECT_EQ(CompareGuarded(c.a, c.b, c.size, &faulted) == 0, c.equal);
    EXPECT_EQ(faulted, c.faulted);
  }
}

TEST(FaultGuard, GuardsEachThreadOnItsOwn) {
  CutMapping cut;
  const std::size_t page = static_cast<std::size_t>(cut.page);
  bool faulted[4] = {};
  int results[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] {
      for (int round = 0; round < 200; ++round)
        results[i] |=
            CompareGuarded(cut.mapped, cut.same.data(), i % 2 ? 2 * page : page, &faulted[i]);
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(faulted[i], i % 2 == 1);
    EXPECT_EQ(results[i] != 0, i % 2 == 1);
  }
}

TEST(FaultGuardDeathTest, AFaultOutsideAGuardedComparisonStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CutMapping cut;
        bool faulted = false;
        CompareGuarded(cut.mapped, cut.same.data(), 1, &faulted);  // the handler is in place
        volatile char past = cut.mapped[cut.page];
        (void)past;
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST(FaultGuardDeathTest, ASignalSentToTheProcessStillEndsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CutMapping cut;
        bool faulted = false;
        CompareGuarded(cut.mapped, cut.same.data(), 1, &faulted);
        raise(SIGBUS);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace kelvara
