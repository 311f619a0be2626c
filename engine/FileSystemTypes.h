// The type of the file system on each device, as the mount table names it, learnt once per
// device in a run and shared by whoever asks: the modified-time rule (FAT), the walk (which
// file systems it does not enter) and the data check (how to read).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform.h"
#include "ThreadAnnotations.h"

namespace kelvara {

// Whether `type` is one of the kernel's own file systems, whose folders and files are made
// up as they are read (processes, devices, kernel objects, control groups, automount
// points): nothing there is a user's data, and walks of some of them never end.
bool IsPseudoFileSystem(std::string_view type);

class FileSystemTypes {
 public:
  // The type of the file system mounted from `device` (FileStatus::device), "" when none is
  // found; asked of `platform` once and remembered until Forget. Either thread.
  std::string Of(Platform& platform, std::uint64_t device) EXCLUDES(mutex_);

  // Forgets what it learnt, since devices may have been mounted anew. Called at the start
  // of a run.
  void Forget() EXCLUDES(mutex_);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::string> types_ GUARDED_BY(mutex_);
};

}  // namespace kelvara
