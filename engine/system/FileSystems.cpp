// What a run learns of each mounted file system.
#include "system/FileSystems.h"

#include <linux/fiemap.h>
#include <sys/stat.h>

#include <initializer_list>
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

namespace {

// How deep below the copy's file system layers are followed: a loop device over an image on
// a loop device over an image... past this, the read is not proven.
constexpr int kDeepestLayer = 8;

bool OneOf(std::string_view type, std::initializer_list<std::string_view> types) {
  for (std::string_view known : types)
    if (type == known) return true;
  return false;
}

// File systems whose reads go through a cache of their own that no call counts or empties:
// zfs's ARC, the fragment and metadata caches of squashfs and erofs, the compressed
// caches of ubifs and jffs2.
bool HasOwnCache(std::string_view type) {
  return OneOf(type, {"zfs", "squashfs", "erofs", "cramfs", "ubifs", "jffs2"});
}

// File systems that read a file's data into its own pages, unless it is kept inline in
// their metadata or compressed, which FIEMAP tells per file.
bool MayPackData(std::string_view type) {
  return OneOf(type, {"btrfs", "ext2", "ext3", "ext4", "f2fs", "bcachefs"});
}

// File systems that read a file's data into its own pages only, from the blocks of their
// device.
bool ReadsIntoOwnPages(std::string_view type) {
  return OneOf(type, {"xfs", "vfat", "msdos", "exfat", "ntfs", "ntfs3", "jfs", "hfs", "hfsplus",
                      "udf", "iso9660", "nilfs2"});
}

// A disk made of memory (zram, the brd driver's ram disks), by the name the kernel gives it.
bool IsMemoryDisk(const std::string& uevent) {
  const std::size_t at = uevent.find("DEVNAME=");
  if (at == std::string::npos) return false;
  const std::string_view name = std::string_view(uevent).substr(at + 8);
  return name.starts_with("zram") || name.starts_with("ram");
}

// The layers of an overlay from its mount options, the upper folder first ("" for none),
// then the lower ones in order ("lowerdir=/a:/b", a colon in a name written "\:");
// data-only layers (after "::") hold files found by redirects only and are left out. Empty
// when none is named.
std::vector<std::string> OverlayLayers(const std::string& options) {
  std::vector<std::string> upper, lower;
  std::size_t from = 0;
  while (from <= options.size()) {
    std::size_t end = options.find(',', from);
    if (end == std::string::npos) end = options.size();
    const std::string_view option = std::string_view(options).substr(from, end - from);
    from = end + 1;
    if (option.starts_with("upperdir=")) {
      upper.emplace_back(option.substr(9));
    } else if (option.starts_with("lowerdir=")) {
      std::string layer;
      const std::string_view dirs = option.substr(9);
      for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i] == '\\' && i + 1 < dirs.size()) {
          layer += dirs[++i];
        } else if (dirs[i] == ':') {
          if (!layer.empty()) lower.push_back(layer);
          layer.clear();
          if (i + 1 < dirs.size() && dirs[i + 1] == ':') break;  // the data-only layers
        } else {
          layer += dirs[i];
        }
      }
      if (!layer.empty() && (dirs.empty() || !dirs.ends_with("::"))) lower.push_back(layer);
    }
  }
  if (lower.empty()) return {};
  upper.resize(1);  // "" for an overlay with no upper layer
  upper.insert(upper.end(), lower.begin(), lower.end());
  return upper;
}

}  // namespace

bool IsNetworkFileSystem(std::string_view type) {
  for (std::string_view network :
       {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "ceph", "afs", "lustre", "davfs",
        "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs"})
    if (type == network) return true;
  return false;
}

bool IsPackedData(std::uint32_t extentFlags) {
  return (extentFlags &
          (FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_ENCODED)) != 0;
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
  return Decide(platform, device, fd, 0);
}

CopyDevice FileSystems::DriveOf(Platform& platform, std::uint64_t node) {
  MutexLock lock(mutex_);
  CopyDevice copy;
  FollowDevice(platform, node, copy, 0);
  return copy;
}

const CopyDevice& FileSystems::Decide(Platform& platform, std::uint64_t device, int fd, int depth) {
  Device& known = Known(platform, device, fd, "");
  CopyDevice& copy = known.copy;
  if (known.deciding) copy.unprovable = Unproven::LayerUnknown;  // a layer below itself
  if (known.readKnown) return copy;
  known.readKnown = true;
  known.deciding = true;
  // A btrfs file's device is its subvolume's, which no line of the mount table names: its
  // mount is found by the file's own.
  const MountFacts mount = platform.MountOf(fd, device);
  if (known.type.empty()) known.type = mount.type;
  // In memory, the pages are the files: there is nothing further to read them from.
  if (KeepsFilesInMemory(known.type)) {
    copy.memory = true;
    known.deciding = false;
    return copy;
  }
  // A FUSE file system may take direct reads, but its server reads its own storage
  // through the cache all the same: dropping the kernel's pages proves as much.
  const bool fuse =
      known.type == "fuse" || known.type == "fuseblk" || known.type.starts_with("fuse.");
  if (IsNetworkFileSystem(known.type)) {
    copy.unprovable = Unproven::Network;
  } else if (HasOwnCache(known.type)) {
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
      // The device may stand on others in turn (a loop device over an image).
      if ((node.mode & S_IFMT) == S_IFBLK && !copy.unprovable)
        FollowDevice(platform, node.specialDevice, copy, depth);
    } else {
      copy.unprovable = Unproven::FuseServerCache;
    }
  } else if (known.type == "overlay") {
    // Its files are those of its layers, each on a file system of its own; with metacopy
    // a file's data may lie in another layer than its name.
    copy.overlay = true;
    copy.layers = OverlayLayers(mount.options);
    copy.mountPoint = mount.point;
    if (copy.layers.empty() || copy.mountPoint.empty() ||
        mount.options.find("metacopy=on") != std::string::npos)
      copy.unprovable = Unproven::LayerUnknown;
  } else if (MayPackData(known.type) || ReadsIntoOwnPages(known.type)) {
    copy.checkExtents = MayPackData(known.type);
    FollowDevice(platform, device, copy, depth);
    // The device that the mount names, where the file's own is not it (btrfs).
    FileStatus node;
    if (mount.source.starts_with('/') &&
        platform.Stat(kCurrentFolder, mount.source.c_str(), true, &node) == 0 &&
        (node.mode & S_IFMT) == S_IFBLK && node.specialDevice != device)
      FollowDevice(platform, node.specialDevice, copy, depth);
  } else {
    // A file system this program does not know may keep anything anywhere.
    copy.unprovable = Unproven::ResidencyUnknown;
  }
  known.deciding = false;
  if (copy.memory) return copy;
  std::size_t align = platform.DirectAlignment(fd, device);
  if (align == 0) align = kDirectAlignmentAtMost;
  if (!fuse && kDirectAlignmentAtMost % align == 0 && platform.SetDirectReads(fd, true) == 0)
    copy.read = CopyRead::Direct;
  else if (platform.DropCached(fd) == 0)
    copy.read = CopyRead::Uncached;
  return copy;
}

void FileSystems::FollowDevice(Platform& platform, std::uint64_t device, CopyDevice& copy,
                               int depth) {
  if (depth > kDeepestLayer) {
    copy.unprovable = Unproven::LayerUnknown;
    return;
  }
  std::string image = platform.BlockDeviceFact(device, "loop/backing_file");
  while (!image.empty() && image.back() == '\n') image.pop_back();
  if (!image.empty()) {
    FollowImage(platform, image, platform.BlockDeviceFact(device, "loop/dio").starts_with('1'),
                copy, depth + 1);
    return;
  }
  if (IsMemoryDisk(platform.BlockDeviceFact(device, "uevent"))) {
    copy.memory = true;
    return;
  }
  for (std::uint64_t member : platform.BlockDeviceMembers(device))
    FollowDevice(platform, member, copy, depth + 1);
}

void FileSystems::FollowImage(Platform& platform, const std::string& image, bool direct,
                              CopyDevice& copy, int depth) {
  // The kernel names an image removed since with " (deleted)" after it: it is out of reach.
  PlatformFd opened(platform);
  FileStatus status;
  if (image.ends_with(" (deleted)") ||
      platform.OpenFile(kCurrentFolder, image.c_str(), opened.Out()) != 0 ||
      platform.StatOpen(opened.Get(), &status) != 0) {
    copy.unprovable = Unproven::LayerUnknown;
    return;
  }
  // Read through its page cache, the image's pages are the device's: none may be left from
  // before the run. The run's own reads may bring some in meanwhile: the count is taken
  // again a few times.
  if (!direct && !copy.unprovable) {
    std::uint64_t resident = 1;
    for (int tries = 0; tries < 3 && resident > 0; ++tries) {
      platform.WriteBack(opened.Get());
      platform.DropCached(opened.Get());
      if (platform.CachedPages(opened.Get(), 0, 0, &resident) != 0) {
        copy.unprovable = Unproven::ResidencyUnknown;
        break;
      }
    }
    if (resident > 0 && !copy.unprovable) copy.unprovable = Unproven::PagesInUse;
  }
  const CopyDevice& lower = Decide(platform, status.device, opened.Get(), depth);
  copy.memory = copy.memory || lower.memory;
  if (!copy.unprovable) copy.unprovable = lower.unprovable;
  // Below the image's own file system, a FUSE server or an overlay: out of reach from here.
  if (lower.overlay || !lower.serverSource.empty()) copy.unprovable = Unproven::LayerUnknown;
  // The image's own extents, asked once: an image kept compressed is read through its
  // file system's cache whichever of its blocks the device asks.
  std::uint32_t flags = 0;
  if (lower.checkExtents && !copy.unprovable) {
    if (platform.ExtentFlags(opened.Get(), &flags) != 0)
      copy.unprovable = Unproven::ResidencyUnknown;
    else if (IsPackedData(flags))
      copy.unprovable = Unproven::FileSystemCache;
  }
}

std::optional<CopyRead> FileSystems::KnownCopyRead(std::uint64_t device) {
  MutexLock lock(mutex_);
  const auto known = devices_.find(device);
  if (known == devices_.end() || !known->second.readKnown) return std::nullopt;
  return known->second.copy.read;
}

void FileSystems::NoteUnproven(Platform& platform, int fd, std::uint64_t device, Unproven reason) {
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
