// The thin layer between the engine and the operating system: existence, status, listing,
// opening, reading and mapping files, writing the files a run writes, the clocks and
// starting a thread. Every call is
// virtual so that a test can derive from Platform and make any one of them fail;
// Platform::System() is the real thing. File calls work relative to an open folder
// descriptor (kCurrentFolder for a plain path), so that trees deeper than PATH_MAX can be
// walked; names and paths are bytes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {

class ReadRing;

inline constexpr int kCurrentFolder = AT_FDCWD;

// What the checks use of a file's status.
struct FileStatus {
  std::int64_t size = 0;
  std::int64_t mtime = 0;              // whole seconds since 1970
  std::uint32_t mtimeNanoseconds = 0;  // and the nanoseconds past them
  std::uint32_t mode = 0;              // type and permission bits as stat() gives them
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t specialDevice = 0;  // st_rdev: which device a device file stands for
  std::uint32_t owner = 0;          // st_uid
  std::uint32_t group = 0;          // st_gid
  std::uint32_t links = 0;          // st_nlink: how many names the file has

  bool IsRegular() const;
  bool IsFolder() const;
  bool IsLink() const;
};

// One entry of a folder listing. `name` stays valid until the next call on the listing.
struct FolderEntry {
  const char* name = nullptr;
  unsigned char type = DT_UNKNOWN;  // d_type; DT_UNKNOWN when the file system does not say
  std::uint64_t inode = 0;          // d_ino
};

// An open folder listing; closed by Platform::CloseListing. The entries are read from the
// descriptor in batches into `buffer`, made at the first read.
struct FolderListing {
  std::unique_ptr<char[]> buffer;
  std::size_t filled = 0;  // bytes of entries in the buffer
  std::size_t next = 0;    // where the next entry starts
  std::uint32_t size = 0;  // the buffer's size
  int fd = -1;
  int Fd() const { return fd; }
  // Gives the buffer back at once, for a listing that is not read any further; a later read
  // lists on from the descriptor's position.
  void ReleaseBuffer() {
    buffer.reset();
    size = filled = next = 0;
  }
};

// What the mount table says of one mount (Platform::MountOf).
struct MountFacts {
  std::string type;     // "ext4", "overlay"
  std::string source;   // "/dev/sdb1", an image file, "server:/export"
  std::string options;  // its file system's: "rw,lowerdir=...,upperdir=..."
  std::string point;    // where it is mounted, as MountPoint gives it
};

class Platform {
 public:
  // The process's real platform; stateless, so one instance serves every caller.
  static Platform& System();

  virtual ~Platform() = default;

  // Local time as "HH:MM:SS".
  virtual std::string TimeStamp();

  // Runs `body` on a new detached thread. Throws std::system_error if it cannot start.
  virtual void StartThread(std::function<void()> body);
  // Runs `body` on a new thread that the caller owns and joins (WorkAhead's helper, ReadAhead's
  // reader). Throws std::system_error if it cannot start.
  virtual std::thread StartJoinableThread(std::function<void()> body);

  // Whether `name` exists, through links. (An entry's own presence, a dangling link
  // included, is a successful Stat without following links.)
  virtual bool Exists(int folderFd, const char* name);

  // Status of `name`, through a link or of the link itself. Returns 0 or an errno value.
  virtual int Stat(int folderFd, const char* name, bool followLinks, FileStatus* out);

  // Status of an open descriptor. Returns 0 or an errno value.
  virtual int StatOpen(int fd, FileStatus* out);

  // Target text of the link `name`. Returns 0 or an errno value.
  virtual int ReadLink(int folderFd, const char* name, std::string* target);

  // The names of the extended attributes of `name` (through links, or of a link itself),
  // each ended by a NUL as listxattr(2) gives them, into *names. Returns 0 or an errno
  // value: ENOTSUP (EOPNOTSUPP) where the file system keeps none.
  virtual int ListAttributes(int folderFd, const char* name, bool followLinks, std::string* names);
  // The value of the extended attribute `attribute` of `name`, bytes as they are. Returns
  // 0 or an errno value (ENODATA when the file has none of that name).
  virtual int ReadAttribute(int folderFd, const char* name, bool followLinks, const char* attribute,
                            std::string* value);
  // The name of the user or group numbered `id` in the system's accounts, "" where none.
  virtual std::string UserName(std::uint32_t id);
  virtual std::string GroupName(std::uint32_t id);

  // Opens the folder `name` (through links) for listing. Returns 0 or an errno value;
  // ENOTDIR when it is not a folder.
  virtual int OpenListing(int folderFd, const char* name, FolderListing* out);

  // The next entry: 1 with *out filled, 0 at the end, or a negative errno value.
  virtual int NextEntry(FolderListing& listing, FolderEntry* out);

  // Starts the listing again from its first entry.
  virtual void RewindListing(FolderListing& listing);

  virtual void CloseListing(FolderListing& listing);

  // Opens the folder `name` (through links) as a reference for lookups beneath it, without
  // needing the right to list it. Returns 0 or an errno value.
  virtual int OpenFolderReference(int folderFd, const char* name, int* fd);

  // Opens `name` (through links) for reading without ever blocking in the open.
  // Returns 0 or an errno value.
  virtual int OpenFile(int folderFd, const char* name, int* fd);
  // Opens as OpenFile, with its reads direct from the start (SetDirectReads): one call
  // where the opening and the change of the reads take three. Returns 0 or an errno value
  // (EINVAL where the file system refuses direct reads).
  virtual int OpenFileDirect(int folderFd, const char* name, int* fd);

  // Reads like read(2): the count, 0 at the end, or -1 with errno set.
  virtual long Read(int fd, void* buffer, std::size_t size);
  // Reads like pread(2), at `offset` of `fd`, leaving its position: the count, 0 at the
  // end, or -1 with errno set.
  virtual long ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset);
  // The length in bytes of the open block device `fd` (BLKGETSIZE64), which its status does
  // not give. Returns 0 or an errno value.
  virtual int BlockDeviceSize(int fd, std::int64_t* size);

  // Reads like pread(2) at `offset`, from pages already in the page cache only, never
  // waiting for the drive (preadv2 RWF_NOWAIT): the count, 0 at the end, or -1 with errno
  // set (EAGAIN: the first page wanted is not in memory; EOPNOTSUPP: the file system cannot
  // read so). A count short of `size` ends at the file's end or at a page boundary where the
  // next page is not in memory. Leaves the offset of Read as it was.
  virtual long ReadResident(int fd, void* buffer, std::size_t size, std::int64_t offset);

  // Tells the kernel that `fd` will be read from start to end.
  virtual void AdviseSequential(int fd);

  // Asks the kernel to start reading `length` bytes of `fd` at `offset` into the page cache
  // now, without waiting for them.
  virtual void AdviseWillNeed(int fd, std::int64_t offset, std::int64_t length);

  // Sets the offset of the next Read of `fd`. Returns 0 or an errno value.
  virtual int Seek(int fd, std::int64_t offset);

  // Maps `length` bytes of the open file `fd` from `offset` (a multiple of the page size)
  // read-only into memory; pages come in as they are touched, so that the parts of a
  // mapping never compared add nothing to the process's resident size. Returns 0 or an errno value
  // (ENODEV for a file system that cannot map files). A page past the file's end raises SIGBUS when
  // touched: such memory is read through CompareGuarded (FaultGuard.h) only.
  virtual int MapFile(int fd, std::int64_t offset, std::size_t length, const char** address);

  // Ends a mapping made by MapFile.
  virtual void UnmapFile(const char* address, std::size_t length);

  virtual void Close(int fd);

  // With `direct`, makes the further reads of the open file `fd` go to the storage device,
  // past the page cache (O_DIRECT): buffers, offsets and lengths must then be multiples of
  // the file system's alignment (DirectAlignment); without, through the cache again.
  // Returns 0 or an errno value (EINVAL where the file system refuses direct reads).
  virtual int SetDirectReads(int fd, bool direct);

  // The alignment, in bytes, that direct reads of `fd` need of buffers, offsets and lengths:
  // what the file system says (statx STATX_DIOALIGN), else the logical block size of the
  // device `device`; 0 when neither is known.
  virtual std::size_t DirectAlignment(int fd, std::uint64_t device);

  // Writes the dirty pages of `fd` back to its device and waits for them, so that what
  // follows reads what the device holds. Returns 0 or an errno value.
  virtual int WriteBack(int fd);

  // Drops the clean pages of `fd` from the page cache (POSIX_FADV_DONTNEED), so that the next
  // reads fetch them from the file system again. Returns 0 or an errno value.
  virtual int DropCached(int fd);

  // How many pages of `length` bytes of the open file `fd` from `offset` (0: to its end)
  // sit in the page cache, dirty ones included, by cachestat(2) in one call: *resident.
  // Returns 0 or an errno value: ENOSYS on a kernel without the call (before 6.5), EPERM
  // where the kernel keeps the answer from this process.
  virtual int CachedPages(int fd, std::int64_t offset, std::int64_t length,
                          std::uint64_t* resident);

  // The same by mincore(2) on a read-only mapping of the range, made and ended here; asking
  // faults no page in. The kernel answers for the pages of files that the process owns or
  // may write only (for any other file it sees only its own mappings): EPERM for those.
  // Returns 0 or an errno value (ENODEV for a file that cannot be mapped).
  virtual int MappedResidentPages(int fd, std::int64_t offset, std::int64_t length,
                                  std::uint64_t* resident);

  // The size of a page of memory, which mapping offsets are multiples of.
  virtual std::int64_t PageSize();

  // A steady clock in nanoseconds, for measuring how fast a way of reading runs.
  virtual std::int64_t Nanoseconds();

  // The type of the file system mounted from `device` (FileStatus::device) as the mount
  // table names it ("ext4", "vfat", "fuse.fusefat"), or "" when no mount of it is found.
  // Reads the mount table at every call: callers remember the answer per device.
  virtual std::string FileSystemType(std::uint64_t device);

  // Whether the folder open as `fd` carries the casefold flag (FS_CASEFOLD_FL, ext4 and
  // f2fs): its names are looked up without regard to case. False when it cannot be asked.
  virtual bool HasCaseFoldFlag(int fd);
  // The type of the file system that holds `name` under `folderFd` (through links), as
  // statfs(2)'s f_type tells it, named as the mount table names it ("ext4" for any of
  // ext2, ext3 and ext4, which share one number; "fuse" for any FUSE file system), or ""
  // when the number is not one this program knows or the call fails; `name` "" asks of the
  // open file `folderFd` itself. For a device that the mount table does not list: the root
  // of a chroot or of a container, a btrfs subvolume.
  virtual std::string FileSystemTypeAt(int folderFd, const char* name);
  // The source of the mount of `device` as the mount table gives it: the device node
  // ("/dev/sdb1"), an image file, "server:/export", or a name that a FUSE server chose;
  // "" when no mount of it is found.
  virtual std::string MountSource(std::uint64_t device);
  // Where the open file `fd` is mounted ("/media/backup"), found by its mount id where the
  // kernel gives one (btrfs files carry a device number of their subvolume, not the
  // mount's), else by its `device`; "" when neither is found.
  virtual std::string MountPoint(int fd, std::uint64_t device);

  // The mount of the open file `fd`, found as MountPoint finds it (by its mount id, else by
  // its `device`): its type, its source, and the options that its file system gives, the
  // last field of the mount table ("rw,lowerdir=/a:/b,upperdir=/c,workdir=/d" for an
  // overlay), unescaped; all "" when no mount of it is found. Unlike FileSystemType and
  // MountSource, it finds the mount of a btrfs file, whose device is its subvolume's.
  virtual MountFacts MountOf(int fd, std::uint64_t device);
  // The path of the open file `fd` as the kernel names it (/proc/self/fd), "" when it
  // cannot.
  virtual std::string OpenFilePath(int fd);
  // The flags (FIEMAP_EXTENT_*) of every extent of the open file `fd` that FIEMAP lists,
  // or'ed together into *flags: whether any of its data is kept inline in the file
  // system's metadata or compressed. Returns 0 or an errno value (EOPNOTSUPP where the
  // file system does not tell).
  virtual int ExtentFlags(int fd, std::uint32_t* flags);
  // The block devices that the kernel names below `device` (or below the disk that holds
  // it, for a partition) under /sys/dev/block's slaves/: the members of a device-mapper
  // or md device. None for a disk.
  virtual std::vector<std::uint64_t> BlockDeviceMembers(std::uint64_t device);

  // How many descriptors the process may hold open at once (the soft RLIMIT_NOFILE).
  virtual long DescriptorLimit();

  // The calls that write a file whole under a name (the manifest writer's): a new file made
  // beside it, written, put on its disk and renamed over the name.
  //
  // Makes the file `path` for writing, failing with EEXIST when anything is there already;
  // its rights are read and write for all, less what the process's mask takes away, as for
  // any file made anew. Returns 0 or an errno value.
  virtual int CreateNewFile(const std::string& path, int* fd);
  // Opens the file `path` for reading from start to end, through links: unlike OpenFile, a
  // pipe's open waits for its writer (a manifest given as `<(command)`). Returns 0 or an
  // errno value.
  virtual int OpenToRead(const std::string& path, int* fd);
  // Opens what `path` leads to (a pipe, a terminal, a device, a descriptor's link in /proc)
  // for writing straight into it, making nothing: `truncate` empties a regular file first.
  // Returns 0 or an errno value.
  virtual int OpenToWrite(const std::string& path, bool truncate, int* fd);
  // Makes a file with no name in the folder `folder`, open for reading and writing, gone
  // with its last descriptor (O_TMPFILE; where the file system cannot, a new name removed
  // at once). Returns 0 or an errno value.
  virtual int CreateUnnamedFile(const std::string& folder, int* fd);
  // Writes like write(2): the count, or -1 with errno set.
  virtual long Write(int fd, const void* buffer, std::size_t size);
  // Puts what was written to `fd` on its disk (fsync). Returns 0 or an errno value.
  virtual int Sync(int fd);
  // Closes a descriptor that was written to, with what the close says of the writes
  // (NFS reports some only here). Returns 0 or an errno value; the descriptor is closed
  // either way.
  virtual int CloseWritten(int fd);
  // Gives the file `from` the name `to`, in place of whatever `to` named. Returns 0 or an
  // errno value.
  virtual int Rename(const std::string& from, const std::string& to);
  // Puts the names of the folder `path` on its disk, after a rename into it. Returns 0 or
  // an errno value.
  virtual int SyncFolder(const std::string& path);
  // Removes the name `path` (not a folder). Returns 0 or an errno value.
  virtual int Remove(const std::string& path);
  // The kernel's queue of reads in flight (ReadRing.h), room for `entries` reads: nullptr
  // with *err set where it is missing or refused.
  virtual std::unique_ptr<ReadRing> OpenReadRing(unsigned entries, int* err);
  // A fact that the kernel gives of the block device `device` (or of the disk that holds
  // it, for a partition) under /sys/dev/block: `name` is "queue/rotational", "uevent"...
  // Its text, "" when there is none.
  virtual std::string BlockDeviceFact(std::uint64_t device, const char* name);
};

// Closes a descriptor through its platform when it goes out of scope.
class PlatformFd {
 public:
  explicit PlatformFd(Platform& platform) : platform_(platform) {}
  PlatformFd(const PlatformFd&) = delete;
  PlatformFd& operator=(const PlatformFd&) = delete;
  ~PlatformFd() {
    if (fd_ >= 0) platform_.Close(fd_);
  }
  int* Out() { return &fd_; }
  int Get() const { return fd_; }
  // Closes the descriptor now, if open.
  void Reset() {
    if (fd_ >= 0) platform_.Close(fd_);
    fd_ = -1;
  }

 private:
  Platform& platform_;
  int fd_ = -1;
};

// Unmaps a mapping through its platform when it goes out of scope.
class PlatformMapping {
 public:
  explicit PlatformMapping(Platform& platform) : platform_(platform) {}
  PlatformMapping(const PlatformMapping&) = delete;
  PlatformMapping& operator=(const PlatformMapping&) = delete;
  ~PlatformMapping() { Reset(); }
  // Maps as Platform::MapFile does; returns 0 or an errno value.
  int Map(int fd, std::int64_t offset, std::size_t length) {
    Reset();
    int err = platform_.MapFile(fd, offset, length, &address_);
    if (err == 0) length_ = length;
    return err;
  }
  const char* Get() const { return address_; }
  void Reset() {
    if (address_) platform_.UnmapFile(address_, length_);
    address_ = nullptr;
    length_ = 0;
  }

 private:
  Platform& platform_;
  const char* address_ = nullptr;
  std::size_t length_ = 0;
};

// Closes a listing through its platform when it goes out of scope.
class PlatformListing {
 public:
  explicit PlatformListing(Platform& platform) : platform_(platform) {}
  PlatformListing(const PlatformListing&) = delete;
  PlatformListing& operator=(const PlatformListing&) = delete;
  ~PlatformListing() {
    if (listing_.fd >= 0) platform_.CloseListing(listing_);
  }
  FolderListing* Out() { return &listing_; }
  FolderListing& Get() { return listing_; }
  // Closes the listing now, if open.
  void Reset() {
    if (listing_.fd >= 0) platform_.CloseListing(listing_);
  }

 private:
  Platform& platform_;
  FolderListing listing_;
};

}  // namespace kelvara
