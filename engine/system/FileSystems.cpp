// What a run learns of each mounted file system.
#include "system/FileSystems.h"

#include <sys/stat.h>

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

bool IsNetworkFileSystem(std::string_view type) {
  for (std::string_view network :
       {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "ceph", "afs", "lustre", "davfs",
        "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs"})
    if (type == network) return true;
  return false;
}

FileSystems::Device& FileSystems::Known(Platform& platform, std::uint64_t device, int fd,
                                        const char* name) {
  Device& known = devices_[device];
  if (!known.typeKnown) {
    known.type = platform.FileSystemType(device);
    known.typeKnown = true;
  }
  if (known.type.empty() && !known.placeAsked && name) {
    known.type = platform.FileSystemTypeAt(fd, name);
    known.placeAsked = true;
  }
  return known;
}

std::string FileSystems::Type(Platform& platform, std::uint64_t device) {
  MutexLock lock(mutex_);
  return Known(platform, device).type;
}

std::string FileSystems::Type(Platform& platform, std::uint64_t device, int folderFd,
                              const char* name) {
  MutexLock lock(mutex_);
  return Known(platform, device, folderFd, name).type;
}

CopyDevice FileSystems::CopyDeviceOf(Platform& platform, std::uint64_t device, int fd) {
  MutexLock lock(mutex_);
  Device& known = Known(platform, device, fd, "");
  CopyDevice& copy = known.copy;
  if (known.readKnown) return copy;
  known.readKnown = true;
  // In memory, the pages are the files: there is nothing further to read them from.
  if (KeepsFilesInMemory(known.type)) {
    copy.memory = true;
    return copy;
  }
  // A FUSE file system may take direct reads, but its server reads its own storage
  // through the cache all the same: dropping the kernel's pages proves as much.
  const bool fuse =
      known.type == "fuse" || known.type == "fuseblk" || known.type.starts_with("fuse.");
  if (IsNetworkFileSystem(known.type)) {
    copy.unprovable = Unproven::Network;
  } else if (known.type == "zfs") {
    copy.unprovable = Unproven::FileSystemCache;
  } else if (fuse) {
    // A server reading a device or an image reads it through the page cache, where its
    // pages can be dropped like the file's own; another server's storage is out of reach.
    const std::string source = platform.MountSource(device);
    FileStatus node;
    if (source.starts_with('/') &&
        platform.Stat(kCurrentFolder, source.c_str(), true, &node) == 0 &&
        (node.IsRegular() || (node.mode & S_IFMT) == S_IFBLK)) {
      PlatformFd opened(platform);
      if (platform.OpenFile(kCurrentFolder, source.c_str(), opened.Out()) == 0)
        copy.serverSource = source;
      else
        copy.unprovable = Unproven::DeviceNotReadable;
    } else {
      copy.unprovable = Unproven::FuseServerCache;
    }
  }
  std::size_t align = platform.DirectAlignment(fd, device);
  if (align == 0) align = kDirectAlignmentAtMost;
  if (!fuse && kDirectAlignmentAtMost % align == 0 && platform.SetDirectReads(fd, true) == 0)
    copy.read = CopyRead::Direct;
  else if (platform.DropCached(fd) == 0)
    copy.read = CopyRead::Uncached;
  return copy;
}

std::optional<CopyRead> FileSystems::KnownCopyRead(std::uint64_t device) {
  MutexLock lock(mutex_);
  const auto known = devices_.find(device);
  if (known == devices_.end() || !known->second.readKnown) return std::nullopt;
  return known->second.copy.read;
}

void FileSystems::NoteUnproven(Platform& platform, int fd, std::uint64_t device,
                               Unproven reason) {
  MutexLock lock(mutex_);
  for (UnprovenMount& mount : unproven_) {
    if (mount.device == device && mount.reason == reason) {
      ++mount.files;
      return;
    }
  }
  unproven_.push_back({platform.MountPoint(fd, device), reason, 1, device});
}

std::vector<UnprovenMount> FileSystems::UnprovenMounts() {
  MutexLock lock(mutex_);
  return unproven_;
}

void FileSystems::Forget() {
  MutexLock lock(mutex_);
  devices_.clear();
  unproven_.clear();
}

}  // namespace kelvara
