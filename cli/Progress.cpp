// The progress line on standard error.
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "StopSignals.h"

namespace kelvara::cli {
namespace {

// Back to the start of the line and erase to its end.
constexpr const char* kEraseLine = "\r\033[K";

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a display that cannot be written is simply not shown
    done += static_cast<std::size_t>(n);
  }
}

std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string Bytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 5) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string Elapsed(std::chrono::seconds elapsed) {
  long long total = elapsed.count();
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

std::string Progress::Text(double compared, double total, std::chrono::seconds elapsed,
                           unsigned frame) {
  static const char kSigns[] = {'|', '/', '-', '\\'};
  if (compared <= 0.0)
    return std::string("Checking folders and files ") + kSigns[frame % 4] + "  " + Elapsed(elapsed);
  int percent = total > 0.0 ? static_cast<int>(compared / total * 100.0) : 0;
  if (percent > 100) percent = 100;
  return "Checking file data " + std::to_string(percent) + "%  (" + Bytes(compared) + " of " +
         Bytes(total) + ")  " + Elapsed(elapsed);
}

void Progress::Update(double compared, double total) {
  if (!enabled_) return;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // report output is being written; draw at the next tick
  auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  Draw(Text(compared, total, elapsed, frame_++ / 4));  // the sign turns every 200 ms
}

void Progress::Erase() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  EraseLocked();
}

void Progress::WithLineHidden(const std::function<void()>& write) {
  if (!enabled_) return write();
  std::lock_guard lock(mutex_);
  EraseLocked();
  write();
}

void Progress::EraseLocked() {
  if (!shown_) return;
  // To the end of the line, which also takes the "^C" that the terminal echoes there.
  WriteAll(STDERR_FILENO, kEraseLine);
  shown_ = false;
  SetProgressLineShown(false);
}

void Progress::Draw(const std::string& text) {
  // Never as wide as the terminal: a line that wraps cannot be taken back with "\r".
  std::string line = "\r";
  line.append(text, 0, TerminalColumns() - 1).append("\033[K");
  WriteAll(STDERR_FILENO, line);
  shown_ = true;
  SetProgressLineShown(true);
}

}  // namespace kelvara::cli
