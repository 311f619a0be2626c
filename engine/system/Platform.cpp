// The real platform: POSIX calls on Linux. Here the reads and the drive: reading and mapping
// files, the page cache, direct reads, the file systems and mounts, the read ring; the files
// and folders are in PlatformFiles.cpp, the threads and the clock in PlatformThreads.cpp.
#include "system/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "system/ReadRing.h"

namespace kelvara {

Platform& Platform::System() {
  // Never destroyed: a worker still running when the window's program returns from main()
  // goes on using it while the process ends.
  static Platform* const system = new Platform;
  return *system;
}

long Platform::Read(int fd, void* buffer, std::size_t size) {
  return read(fd, buffer, size);
}

long Platform::ReadResident(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  iovec piece{buffer, size};
  for (;;) {
    const long n = preadv2(fd, &piece, 1, offset, RWF_NOWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long Platform::ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  return pread(fd, buffer, size, static_cast<off_t>(offset));
}

int Platform::BlockDeviceSize(int fd, std::int64_t* size) {
  std::uint64_t bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return errno;
  *size = static_cast<std::int64_t>(bytes);
  return 0;
}

void Platform::AdviseSequential(int fd) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void Platform::AdviseWillNeed(int fd, std::int64_t offset, std::int64_t length) {
  posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

int Platform::Seek(int fd, std::int64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int Platform::MapFile(int fd, std::int64_t offset, std::size_t length, const char** address) {
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (mapped == MAP_FAILED) return errno;
  *address = static_cast<const char*>(mapped);
  return 0;
}

void Platform::UnmapFile(const char* address, std::size_t length) {
  munmap(const_cast<char*>(address), length);
}

int Platform::SetDirectReads(int fd, bool direct) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  return fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) < 0 ? errno : 0;
}

std::size_t Platform::DirectAlignment(int fd, std::uint64_t device) {
#ifdef STATX_DIOALIGN
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &status) == 0 &&
      (status.stx_mask & STATX_DIOALIGN) && status.stx_dio_offset_align != 0)
    return std::max<std::size_t>(status.stx_dio_mem_align, status.stx_dio_offset_align);
#endif
  // A partition has no queue of its own: its whole disk's says.
  const std::string block =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const char* queue : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
    std::ifstream size(block + queue);
    std::size_t bytes = 0;
    if (size >> bytes && bytes != 0) return bytes;
  }
  return 0;
}

int Platform::WriteBack(int fd) {
  return sync_file_range(
             fd, 0, 0,
             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0
             ? 0
             : errno;
}

int Platform::DropCached(int fd) {
  return posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

int Platform::CachedPages(int fd, std::int64_t offset, std::int64_t length,
                          std::uint64_t* resident) {
  // The call by number: C libraries and kernel headers of older systems do not name it.
  constexpr long kCachestat = 451;  // the same on every architecture
  struct {
    std::uint64_t offset, length;
  } range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
  } stat{};
  if (syscall(kCachestat, fd, &range, &stat, 0) != 0) return errno;
  *resident = stat.cache;
  return 0;
}

int Platform::MappedResidentPages(int fd, std::int64_t offset, std::int64_t length,
                                  std::uint64_t* resident) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  // What the kernel's answer holds for this process (can_do_mincore): the owner, root, or
  // one that may write the file.
  if (st.st_uid != geteuid() && geteuid() != 0 &&
      faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), W_OK, AT_EACCESS) != 0)
    return EPERM;
  if (length == 0) {
    const off_t end = lseek(fd, 0, SEEK_END);  // a device's status gives no size
    if (end < 0) return errno;
    length = std::max<std::int64_t>(0, end - offset);
  }
  const std::int64_t page = sysconf(_SC_PAGESIZE);
  constexpr std::int64_t kMapAtOnce = std::int64_t{1} << 30;
  std::vector<unsigned char> pages;
  *resident = 0;
  for (std::int64_t from = offset / page * page; from < offset + length;) {
    const std::int64_t to = std::min(offset + length, from + kMapAtOnce);
    const auto size = static_cast<std::size_t>(to - from);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    if (mapped == MAP_FAILED) return errno;
    pages.resize((size + page - 1) / page);
    const int err = mincore(mapped, size, pages.data()) == 0 ? 0 : errno;
    munmap(mapped, size);
    if (err != 0) return err;
    for (unsigned char flags : pages) *resident += flags & 1;
    from = to;
  }
  return 0;
}

std::int64_t Platform::PageSize() {
  return sysconf(_SC_PAGESIZE);
}

bool Platform::HasCaseFoldFlag(int fd) {
#ifndef FS_CASEFOLD_FL
  constexpr unsigned FS_CASEFOLD_FL = 0x40000000;  // older kernel headers lack it
#endif
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (static_cast<unsigned>(flags) & FS_CASEFOLD_FL);
}

std::string Platform::FileSystemType(std::uint64_t device) {
  // Each line: id, parent id, major:minor, root, mount point, options, optional fields
  // ended by "-", then the type. Blanks inside names are written as \040, so fields split
  // at blanks; bind mounts of the same device all name its one type.
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, field;
    if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
    while (fields >> field && field != "-") {
    }
    if (fields >> field) return field;
  }
  return "";
}

std::string Platform::FileSystemTypeAt(int folderFd, const char* name) {
  struct statfs fs {};
  if (*name == '\0') {
    if (fstatfs(folderFd, &fs) != 0) return "";
  } else {
    const int fd = openat(folderFd, name, O_PATH | O_CLOEXEC);
    if (fd < 0) return "";
    const int err = fstatfs(fd, &fs);
    close(fd);
    if (err != 0) return "";
  }
  // The numbers of linux/magic.h, and of file systems kept outside the kernel's tree.
  struct Known {
    std::uint32_t magic;
    const char* type;
  };
  static constexpr Known kKnown[] = {
      {EXT4_SUPER_MAGIC, "ext4"},
      {XFS_SUPER_MAGIC, "xfs"},
      {BTRFS_SUPER_MAGIC, "btrfs"},
      {TMPFS_MAGIC, "tmpfs"},
      {RAMFS_MAGIC, "ramfs"},
      {OVERLAYFS_SUPER_MAGIC, "overlay"},
      {F2FS_SUPER_MAGIC, "f2fs"},
      {MSDOS_SUPER_MAGIC, "vfat"},
      {EXFAT_SUPER_MAGIC, "exfat"},
      {0x5346544eu, "ntfs"},
      {0x7366746eu, "ntfs3"},
      {0x65735546u, "fuse"},
      {NFS_SUPER_MAGIC, "nfs"},
      {0xff534d42u, "cifs"},
      {SMB2_SUPER_MAGIC, "smb3"},
      {ISOFS_SUPER_MAGIC, "iso9660"},
      {0x15013346u, "udf"},
      {SQUASHFS_MAGIC, "squashfs"},
      {EROFS_SUPER_MAGIC_V1, "erofs"},
      {0x2fc12fc1u, "zfs"},
      {REISERFS_SUPER_MAGIC, "reiserfs"},
      {0x3153464au, "jfs"},
      {0x4244u, "hfs"},
      {0x482bu, "hfsplus"},
      {PROC_SUPER_MAGIC, "proc"},
      {SYSFS_MAGIC, "sysfs"},
      {DEVPTS_SUPER_MAGIC, "devpts"},
      {CGROUP_SUPER_MAGIC, "cgroup"},
      {CGROUP2_SUPER_MAGIC, "cgroup2"},
      {DEBUGFS_MAGIC, "debugfs"},
      {TRACEFS_MAGIC, "tracefs"},
      {SECURITYFS_MAGIC, "securityfs"},
      {PSTOREFS_MAGIC, "pstore"},
      {BPF_FS_MAGIC, "bpf"},
      {0x62656570u, "configfs"},
      {0x19800202u, "mqueue"},
      {HUGETLBFS_MAGIC, "hugetlbfs"},
      {BINFMTFS_MAGIC, "binfmt_misc"},
      {EFIVARFS_MAGIC, "efivarfs"},
      {AUTOFS_SUPER_MAGIC, "autofs"},
      {NSFS_MAGIC, "nsfs"},
      {SELINUX_MAGIC, "selinuxfs"},
      {SMACK_MAGIC, "smackfs"},
  };
  const auto magic = static_cast<std::uint32_t>(fs.f_type);
  for (const Known& known : kKnown)
    if (known.magic == magic) return known.type;
  return "";
}

namespace {

// The mount point and the source of a mount, unescaped, found by its id (the first field)
// when `mountId` is given, else by its device; false when the table has none. As
// FileSystemType reads the table: the point is the fifth field, the source follows the type,
// the file system's options end the line (into `facts`, with the type and the source).
bool MountFields(std::uint64_t device, const std::string* mountId, std::string* point,
                 std::string* source, MountFacts* facts = nullptr) {
  // Blanks, tabs, line ends and backslashes come as three octal digits after a backslash.
  const auto unescape = [](const std::string& field) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
          octal(i + 3)) {
        text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                  (field[i + 3] - '0'));
        i += 3;
      } else {
        text += field[i];
      }
    }
    return text;
  };
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mountPoint, field, type, mountSource;
    if (!(fields >> id >> parent >> numbers)) continue;
    if (mountId ? id != *mountId : numbers != wanted) continue;
    fields >> root >> mountPoint;
    while (fields >> field && field != "-") {
    }
    if (!(fields >> type >> mountSource)) return false;
    *point = unescape(mountPoint);
    *source = unescape(mountSource);
    if (facts) {
      std::string options;
      fields >> options;
      *facts = {type, *source, unescape(options), *point};
    }
    return true;
  }
  return false;
}

}  // namespace

std::string Platform::MountSource(std::uint64_t device) {
  std::string point, source;
  return MountFields(device, nullptr, &point, &source) ? source : "";
}

std::string Platform::MountPoint(int fd, std::uint64_t device) {
  std::string point, source;
#ifdef STATX_MNT_ID
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID)) {
    const std::string id = std::to_string(status.stx_mnt_id);
    if (MountFields(device, &id, &point, &source)) return point;
  }
#endif
  return MountFields(device, nullptr, &point, &source) ? point : "";
}

MountFacts Platform::MountOf(int fd, std::uint64_t device) {
  std::string point, source;
  MountFacts facts;
#ifdef STATX_MNT_ID
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID)) {
    const std::string id = std::to_string(status.stx_mnt_id);
    if (MountFields(device, &id, &point, &source, &facts)) return facts;
  }
#endif
  MountFields(device, nullptr, &point, &source, &facts);
  return facts;
}

std::string Platform::OpenFilePath(int fd) {
  char path[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, n) : "";
}

int Platform::ExtentFlags(int fd, std::uint32_t* flags) {
  // The request and room for the extents it returns, as one block: fiemap ends in them.
  constexpr unsigned kAtOnce = 64;
  alignas(struct fiemap) unsigned char
      block[sizeof(struct fiemap) + kAtOnce * sizeof(struct fiemap_extent)];
  auto* asked = reinterpret_cast<struct fiemap*>(block);
  *flags = 0;
  std::uint64_t from = 0;
  for (;;) {
    std::fill(std::begin(block), std::end(block), 0);
    asked->fm_start = from;
    asked->fm_length = FIEMAP_MAX_OFFSET - from;
    asked->fm_extent_count = kAtOnce;
    if (ioctl(fd, FS_IOC_FIEMAP, asked) != 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const unsigned count = std::min(asked->fm_mapped_extents, kAtOnce);
    if (count == 0) return 0;
    for (unsigned i = 0; i < count; ++i) *flags |= asked->fm_extents[i].fe_flags;
    const struct fiemap_extent& last = asked->fm_extents[count - 1];
    if ((last.fe_flags & FIEMAP_EXTENT_LAST) || last.fe_logical + last.fe_length <= from) return 0;
    from = last.fe_logical + last.fe_length;
  }
}

std::vector<std::uint64_t> Platform::BlockDeviceMembers(std::uint64_t device) {
  const std::string folder =
      "/sys/dev/block/" + std::to_string(major(device)) + ':' + std::to_string(minor(device)) + '/';
  std::vector<std::uint64_t> members;
  // A partition has no members of its own: its disk's are what it lies on.
  for (const std::string& slaves : {folder + "slaves", folder + "../slaves"}) {
    DIR* listing = opendir(slaves.c_str());
    if (!listing) continue;
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream numbers(slaves + '/' + entry->d_name + "/dev");
      unsigned high = 0, low = 0;
      char colon = 0;
      if (numbers >> high >> colon >> low && colon == ':') members.push_back(makedev(high, low));
    }
    closedir(listing);
    break;
  }
  return members;
}

std::unique_ptr<ReadRing> Platform::OpenReadRing(unsigned entries, int* err) {
  return OpenKernelReadRing(entries, err);
}

std::string Platform::BlockDeviceFact(std::uint64_t device, const char* name) {
  const std::string folder =
      "/sys/dev/block/" + std::to_string(major(device)) + ':' + std::to_string(minor(device)) + '/';
  // A partition has no queue of its own: its disk's is the folder above.
  for (const std::string& path : {folder + name, folder + "../" + name}) {
    std::ifstream file(path);
    std::stringstream text;
    if (file && (text << file.rdbuf())) return text.str();
  }
  return "";
}

}  // namespace kelvara