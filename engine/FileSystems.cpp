// What a run learns of each mounted file system.
#include "FileSystems.h"

#include <string_view>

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

bool FillsWholeReads(std::string_view type) {
  for (std::string_view local :
       {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "overlay"})
    if (type == local) return true;
  return false;
}

bool KeepsFilesInMemory(std::string_view type) {
  for (std::string_view memory : {"tmpfs", "ramfs", "devtmpfs", "hugetlbfs"})
    if (type == memory) return true;
  return false;
}

FileSystems::Device& FileSystems::Known(Platform& platform, std::uint64_t device) {
  Device& known = devices_[device];
  if (!known.typeKnown) {
    known.type = platform.FileSystemType(device);
    known.typeKnown = true;
  }
  return known;
}

std::string FileSystems::Type(Platform& platform, std::uint64_t device) {
  MutexLock lock(mutex_);
  return Known(platform, device).type;
}

CopyRead FileSystems::CopyReadOf(Platform& platform, std::uint64_t device, int fd) {
  MutexLock lock(mutex_);
  Device& known = Known(platform, device);
  if (!known.readKnown) {
    known.readKnown = true;
    known.read = CopyRead::Cached;
    // In memory, the pages are the files: there is nothing further to read them from.
    if (KeepsFilesInMemory(known.type)) return known.read;
    // A FUSE file system may take direct reads, but its server reads its own storage
    // through the cache all the same: dropping the kernel's pages proves as much.
    const bool fuse = known.type.starts_with("fuse");
    std::size_t align = platform.DirectAlignment(fd, device);
    if (align == 0) align = kDirectAlignmentAtMost;
    if (!fuse && kDirectAlignmentAtMost % align == 0 && platform.SetDirectReads(fd, true) == 0)
      known.read = CopyRead::Direct;
    else if (platform.DropCached(fd) == 0)
      known.read = CopyRead::Uncached;
  }
  return known.read;
}

void FileSystems::Forget() {
  MutexLock lock(mutex_);
  devices_.clear();
}

}  // namespace kelvara
