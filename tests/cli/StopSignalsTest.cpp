// Stop signals while the main thread is stuck: a write to a reader that never reads blocks
// for good. The first stop is held for the main thread; the next ends the process at once,
// as not finished. While nothing is under way (EndOnStop), the first ends it, saying so.
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TerminalOutput.h"
#include "report/ExitStatus.h"

namespace kelvara::cli {
namespace {

using namespace std::chrono_literals;

// The child's exit statuses besides the ones the program uses.
constexpr int kChildNothingHeld = 10, kChildHeldTwice = 11, kChildWriteFailed = 12;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The value of `key` in /proc/PID/status.
std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) {
      std::istringstream fields(line.substr(key.size() + 1));
      std::string value;
      fields >> value;
      return value;
    }
  return "";
}

bool Pending(pid_t pid, int signal) {
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (const char* key : {"ShdPnd", "SigPnd"})
    if (std::stoull(StatusField(pid, key), nullptr, 16) & bit) return true;
  return false;
}

// Whether the process is exited: its status goes to *status.
bool Exited(pid_t pid, int* status) {
  return waitpid(pid, status, WNOHANG) == pid;
}

struct Row {
  const char* name;
  int first, second;  // the signals sent; second 0: the reader reads instead
  int status;         // the child's exit status
};

class StopSignals : public ::testing::TestWithParam<Row> {};

TEST_P(StopSignals, AStopComesThroughAWriteThatNeverEnds) {
  const Row& row = GetParam();
  // A pipe that one more byte overfills, and a pipe that says when the child writes.
  int report[2], ready[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(report[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(fcntl(report[1], F_SETFL, O_NONBLOCK), 0);
  const char byte = 'x';
  while (write(report[1], &byte, 1) == 1) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(report[1], F_SETFL, 0), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The thread that takes the signals is started here, in the child.
    BlockStopSignals();
    if (write(ready[1], &byte, 1) != 1) _exit(kChildWriteFailed);
    if (!WriteAll(report[1], "the last line\n")) _exit(kChildWriteFailed);
    // The signal leaves the pending set a moment before its thread holds it: the held stop
    // is waited for, with a bound, as the main thread's tick would.
    if (WaitForStopSignal(10s) == 0) _exit(kChildNothingHeld);
    _exit(TakeStopSignal() ? kChildHeldTwice : 0);
  }
  close(report[1]);
  close(ready[1]);
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1) << "the child never came to its write";
  // Asleep, and so in the write: the child does nothing else from here.
  EXPECT_TRUE(WaitUntil([&] { return StatusField(child, "State") == "S"; }))
      << "the child's write never blocked";

  kill(child, row.first);
  EXPECT_TRUE(WaitUntil([&] { return !Pending(child, row.first); }))
      << "the first stop was never taken: the process could not be stopped";
  int status = 0;
  EXPECT_FALSE(Exited(child, &status)) << "the first stop ended the process";
  // Then the second stop, or the reader reads at last and the write ends.
  if (row.second != 0) kill(child, row.second);
  ASSERT_EQ(fcntl(report[0], F_SETFL, O_NONBLOCK), 0);
  char block[4096];
  const auto ended = [&] {
    while (row.second == 0 && read(report[0], block, sizeof block) > 0) {
    }
    return Exited(child, &status);
  };
  if (!WaitUntil(ended)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), row.status);
  close(report[0]);
  close(ready[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StopSignals,
    ::testing::Values(Row{"SecondSigintEnds", SIGINT, SIGINT, kExitNotFinished},
                      Row{"SigtermThenSigintEnds", SIGTERM, SIGINT, kExitNotFinished},
                      // Held for the main thread, once, when the write ends.
                      Row{"FirstSigintHeld", SIGINT, 0, 0}, Row{"FirstSigtermHeld", SIGTERM, 0, 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(StopSignals, WhileNothingIsUnderWayTheFirstStopEndsTheProcessSayingSo) {
  int out[2], err[2], never[2], ready[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(never, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    BlockStopSignals();
    EndOnStop("the verdict\n", "stopped\n");
    char byte = 'x';
    if (write(ready[1], &byte, 1) != 1) _exit(kChildWriteFailed);
    // A read that no writer ever answers, as an open of a FIFO with no writer waits.
    (void)!read(never[0], &byte, 1);
    _exit(kChildNothingHeld);
  }
  close(out[1]);
  close(err[1]);
  close(ready[1]);
  // Asleep after saying it is ready, and so in the read: the start of the thread that takes
  // the signals may sleep too.
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1) << "the child never came to its read";
  EXPECT_TRUE(WaitUntil([&] { return StatusField(child, "State") == "S"; }));
  kill(child, SIGTERM);
  int status = 0;
  if (!WaitUntil([&] { return Exited(child, &status); })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the first stop did not end the process";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitNotFinished);
  char text[64] = "";
  EXPECT_EQ(std::string(text, std::max<long>(0, read(out[0], text, sizeof text))), "the verdict\n");
  EXPECT_EQ(std::string(text, std::max<long>(0, read(err[0], text, sizeof text))), "stopped\n");
  for (int fd : {out[0], err[0], never[0], never[1], ready[0]}) close(fd);
}

}  // namespace
}  // namespace kelvara::cli
