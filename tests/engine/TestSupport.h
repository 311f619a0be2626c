// Helpers shared by the engine tests: a recording window port, a platform with a fixed
// clock, a temporary folder that builds small trees, and a bounded wait for a run's end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"
#include "VerifyState.h"
#include "WindowPort.h"

namespace kelvara::test {

inline constexpr const char* kTime = "12:34:56";

// Records what the engine asks of the window. ShowLog fetches the text at once, as the
// window does, so `shown` is what the status box showed, in order. Thread-safe.
class RecordingPort : public WindowPort {
 public:
  explicit RecordingPort(VerifyState& state) : state_(state) {}

  void ShowLog() override;
  void EnableControls(bool enable) override;
  unsigned StartProgressTimer() override;
  bool AskYesNo(const std::string& question) override;

  bool answer = false;  // what AskYesNo answers

  std::vector<std::string> Shown() const;
  std::vector<bool> ControlChanges() const;
  std::vector<std::string> Questions() const;
  int TimerStarts() const;

 private:
  VerifyState& state_;
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  std::vector<bool> controls_;
  std::vector<std::string> questions_;
  int timers_ = 0;
};

// The real platform with a clock that always says kTime.
class FixedClockPlatform : public Platform {
 public:
  std::string TimeStamp() override { return kTime; }
};

// A temporary folder, removed with everything in it (rights restored first).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Creates a file (and its folders) with the given content; returns its path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;
  // Creates a folder (and its parents); returns its path.
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets a file's modified time, in whole seconds.
void SetModifiedTime(const std::string& path, time_t seconds);

// Polls until the run ends (running cleared), for at most `seconds`. True if it ended.
bool WaitForRun(const VerifyState& state, double seconds = 30.0);

// Runs `body` with the effective user and group "nobody" when the process is root, so that
// rights really apply; otherwise just runs it.
void AsUnprivileged(const std::function<void()>& body);

// Number of open file descriptors of the process.
int OpenDescriptorCount();

}  // namespace kelvara::test
