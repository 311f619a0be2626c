// What a run learns of each mounted file system, per device (FileStatus::device): its type
// as the mount table names it (which the modified-time rule and the walk ask), and how the
// copy's files on it are read in the data check. Asked once per device and remembered until
// the next run, by every check that needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system/DeviceReads.h"
#include "system/Mutex.h"
#include "system/Platform.h"

namespace kelvara {

// How the data check reads a file of the second path (the copy).
enum class CopyRead {
  Direct,    // O_DIRECT: from the storage device, past the page cache
  Uncached,  // the file's clean pages dropped after writing back the dirty ones, then read
  Cached,    // through the page cache, as the first path is read
};

// The alignment that direct reads of a file system ask of buffers, offsets and lengths
// when it says nothing itself; a multiple of every logical block size in use.
inline constexpr std::size_t kDirectAlignmentAtMost = 4096;

// How the copy's files on one device are read in the data check, and what may prove
// that a read came from the drive.
struct CopyDevice {
  CopyRead read = CopyRead::Cached;
  // A file system in memory: its pages are the files, there is no drive to read.
  bool memory = false;
  // Set where no read of a file there can be proven to come from the drive.
  std::optional<Unproven> unprovable;
  // Below a FUSE server: the device node (or image file) that the server reads through
  // the page cache, whose pages are dropped before each file is read; "" for none.
  std::string serverSource;
  // A file system that may keep a file's data inline in its metadata or compressed: each
  // file's extents are asked (Platform::ExtentFlags).
  bool checkExtents = false;
  // An overlay: each file is proven as the file of the layer that serves it, in one of
  // `layers` (the upper folder first, "" for none, then the lower ones in order);
  // `mountPoint` is where the overlay is mounted.
  bool overlay = false;
  std::vector<std::string> layers;
  std::string mountPoint;
};

// Files of the copy not proven read from their drive, on one mount, for one reason.
struct UnprovenMount {
  std::string mountPoint;  // "" when the mount table no longer has it
  Unproven reason;
  std::uint64_t files;
  std::uint64_t device;  // FileStatus::device of the files
};

class FileSystems {
 public:
  // The type of the file system on `device` ("ext4", "vfat", "fuse.fusefat"; "" when no
  // mount of it is found). Either thread.
  std::string Type(Platform& platform, std::uint64_t device) EXCLUDES(mutex_);
  // The same, and where the mount table has no answer, the type that statfs(2) gives for
  // `name` under `folderFd`, an entry on `device` (Platform::FileSystemTypeAt; "" for
  // `folderFd` itself): the root of a chroot or of a container and btrfs subvolumes are on
  // no line of the mount table. Remembered for `device`, so that a later call without a
  // place gets it too. Either thread.
  std::string Type(Platform& platform, std::uint64_t device, int folderFd, const char* name)
      EXCLUDES(mutex_);

  // How files of the copy on `device` are read, decided at the first file asked about,
  // which `fd` holds open (and which may be left reading directly; its statfs(2) tells the
  // type where the mount table does not). Direct only where the alignment that the file
  // system asks divides kDirectAlignmentAtMost, which the data check's buffers, offsets and
  // lengths keep. What stands below the file system is followed down once: loop devices to
  // their images (whose pages are dropped and proven gone), device-mapper and md devices to
  // their members. Either thread.
  CopyDevice CopyDeviceOf(Platform& platform, std::uint64_t device, int fd) EXCLUDES(mutex_);
  // What may prove that a read of the block device `node` (FileStatus::specialDevice), read
  // itself as the copy (an image written to a drive), comes from the drive: what stands
  // below it followed down as CopyDeviceOf follows a file system's device. Either thread.
  CopyDevice DriveOf(Platform& platform, std::uint64_t node) EXCLUDES(mutex_);
  // How the copy's files on `device` are read, when CopyDeviceOf has learnt it already: a
  // file may then be opened the way its device reads. Either thread.
  std::optional<CopyRead> KnownCopyRead(std::uint64_t device) EXCLUDES(mutex_);

  // Notes a file of the copy on `device` whose read was not proven to come from its drive.
  // Either thread.
  // `fd`: the file, open.
  void NoteUnproven(Platform& platform, int fd, std::uint64_t device, Unproven reason)
      EXCLUDES(mutex_);
  // What NoteUnproven noted since the run started, by mount and reason, in the order first
  // noted. Main thread, once the run has ended.
  std::vector<UnprovenMount> UnprovenMounts() EXCLUDES(mutex_);

  // Forgets what it learnt: devices may have been mounted anew since. Called at the start
  // of a run.
  void Forget() EXCLUDES(mutex_);

 private:
  struct Device {
    bool typeKnown = false;   // the mount table asked
    bool placeAsked = false;  // statfs asked, where the mount table had no answer
    bool readKnown = false;
    bool deciding = false;  // CopyDeviceOf is following what lies below it
    std::string type;
    CopyDevice copy;
  };
  // The device's entry, its type asked of the mount table, and where that has no answer,
  // of `name` under `fd` when a name is given.
  Device& Known(Platform& platform, std::uint64_t device, int fd = -1, const char* name = nullptr)
      REQUIRES(mutex_);
  // CopyDeviceOf, `depth` layers below the copy's file system.
  const CopyDevice& Decide(Platform& platform, std::uint64_t device, int fd, int depth)
      REQUIRES(mutex_);
  // Follows the block device `device` down into `copy`: a loop device to its image, a
  // device-mapper or md device to its members, a disk in memory.
  void FollowDevice(Platform& platform, std::uint64_t device, CopyDevice& copy, int depth)
      REQUIRES(mutex_);
  // Follows a loop device's image `image` (read through its page cache unless `direct`)
  // down its own file system into `copy`. An image read through its page cache has its
  // pages written back, dropped and proven gone here, once per run: a count at each file
  // would also find the pages that the run's own reads of other files bring in, from the
  // drive, and could not tell them from pages left from before.
  void FollowImage(Platform& platform, const std::string& image, bool direct, CopyDevice& copy,
                   int depth) REQUIRES(mutex_);

  Mutex mutex_;
  std::unordered_map<std::uint64_t, Device> devices_ GUARDED_BY(mutex_);
  std::vector<UnprovenMount> unproven_ GUARDED_BY(mutex_);
};

// Whether `type` is one of the kernel's own file systems, whose folders and files are made
// up as they are read (processes, devices, kernel objects, control groups, automount
// points): nothing there is a user's data, and walks of some of them never end.
bool IsPseudoFileSystem(std::string_view type);

// Whether a read of a regular file on a file system of type `type` is filled up to the
// file's end: local disk and memory file systems (and overlays of them) do; network and
// FUSE file systems, and the kernel's own, may answer in pieces.
bool FillsWholeReads(std::string_view type);

// Whether a file system of type `type` keeps its files in memory, with no device below:
// its pages are the files themselves.
bool KeepsFilesInMemory(std::string_view type);

// Whether a file system of type `type` reaches its files over a network (nfs, cifs, sshfs).
bool IsNetworkFileSystem(std::string_view type);

// Whether extents with the FIEMAP flags `extentFlags` (Platform::ExtentFlags) hold data kept
// inline in the file system's metadata, packed into a tail or compressed: data read through
// the file system's own cache, or decoded from blocks that its pages do not show.
bool IsPackedData(std::uint32_t extentFlags);

}  // namespace kelvara
