// The progress line on standard error.
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "StopSignals.h"
#include "TerminalOutput.h"

namespace kelvara::cli {
namespace {

std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void Progress::Update(const RunCounts& counts, Stage stage) {
  if (!enabled_) return;
  if (!mutex_.TryLock()) return;  // report output is being written; draw at a later tick
  UpdateLocked(counts, stage);
  mutex_.Unlock();
}

void Progress::UpdateLocked(const RunCounts& counts, Stage stage) {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> sinceStart = now - start_;
  if (stage != Stage::Walk) meter_.Note(sinceStart.count(), counts.bytesCompared);
  if (now - lastDraw_ < kRedraw) return;
  // Never as wide as the terminal: a line that wraps cannot be taken back with "\r".
  const std::size_t width = TerminalColumns() - 1;
  std::string text;
  if (stage == Stage::Record) {
    text = RecordLine(counts, meter_.Rate(), width);
  } else if (stage == Stage::Data) {
    std::optional<std::chrono::seconds> left;
    if (counts.bytesTotal) left = meter_.TimeLeft(*counts.bytesTotal - counts.bytesCompared);
    text = DataLine(counts, meter_.Rate(), left, width);
  } else {
    text = WalkLine(counts, std::chrono::duration_cast<std::chrono::seconds>(sinceStart), width);
  }
  if (shown_ && text == drawn_) return;
  lastDraw_ = now;
  Draw(text);
}

void Progress::Erase() {
  if (!enabled_) return;
  MutexLock lock(mutex_);
  EraseLocked();
}

void Progress::WithLineHidden(const std::function<void()>& write) {
  if (!enabled_) return write();
  MutexLock lock(mutex_);
  EraseLocked();
  write();
}

void Progress::Close(const RunCounts& counts, bool dataCompared) {
  MutexLock lock(mutex_);
  if (enabled_) EraseLocked();
  const auto taken =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  WriteAll(STDERR_FILENO, ClosingLine(counts, dataCompared, taken) + '\n');
}

void Progress::EraseLocked() {
  if (!shown_) return;
  // To the end of the line, which also takes the "^C" that the terminal echoes there.
  WriteAll(STDERR_FILENO, kEraseLine);
  shown_ = false;
  SetProgressLineShown(false);
}

void Progress::Draw(const std::string& text) {
  // A display that cannot be written is simply not shown.
  WriteAll(STDERR_FILENO, "\r" + text + "\033[K");
  drawn_ = text;
  shown_ = true;
  SetProgressLineShown(true);
}

}  // namespace kelvara::cli
