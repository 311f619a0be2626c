// The file system type of each device, remembered.
#include "FileSystemTypes.h"

namespace kelvara {

bool IsPseudoFileSystem(std::string_view type) {
  for (std::string_view pseudo :
       {"proc",      "sysfs",       "devtmpfs", "devpts",  "cgroup",     "cgroup2", "debugfs",
        "tracefs",   "securityfs",  "pstore",   "bpf",     "configfs",   "fusectl", "mqueue",
        "hugetlbfs", "binfmt_misc", "efivarfs", "autofs",  "rpc_pipefs", "nsfs",    "selinuxfs",
        "smackfs",   "nfsd",        "binder",   "resctrl", "xenfs"})
    if (type == pseudo) return true;
  return false;
}

std::string FileSystemTypes::Of(Platform& platform, std::uint64_t device) {
  std::lock_guard lock(mutex_);
  auto known = types_.find(device);
  if (known != types_.end()) return known->second;
  // Asked under the lock, so that two threads never read the mount table for one device.
  return types_.emplace(device, platform.FileSystemType(device)).first->second;
}

void FileSystemTypes::Forget() {
  std::lock_guard lock(mutex_);
  types_.clear();
}

}  // namespace kelvara
