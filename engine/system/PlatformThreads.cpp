// The real platform's threads, clock and the process's limits.
#include "system/Platform.h"

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace kelvara {

// Formats the local time as HH:MM:SS. If localtime_r fails, the preset "00:00:00" is returned
// instead.
std::string Platform::TimeStamp() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  char text[16] = "00:00:00";
  if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The thread is detached, so nothing joins it and the body may go on running after the caller
// returns.
void Platform::StartThread(std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

std::thread Platform::StartJoinableThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

// The steady clock never goes backwards, but its epoch is unspecified, so only differences between
// two readings mean anything.
std::int64_t Platform::Nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns the soft limit on open descriptors, with both an unlimited and a larger limit reported
// as 1,000,000. If getrlimit fails, it returns 1024.
long Platform::DescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1'000'000) return 1'000'000;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace kelvara
