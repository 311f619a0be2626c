// The proof that a read of the copy comes from its drive.
#include "system/CopyProof.h"

#include <cerrno>

namespace kelvara {
namespace {

// Proves that no page of the range is in memory, writing back and dropping what is there
// and counting again. Nothing when proven.
std::optional<Unproven> ProveGone(Platform& platform, int fd, std::int64_t length,
                                  bool cachestatOnly) {
  std::uint64_t resident = 0;
  if (ResidentPages(platform, fd, 0, length, &resident, cachestatOnly) != 0)
    return Unproven::ResidencyUnknown;
  if (resident == 0) return std::nullopt;
  // Dirty pages are written first: dropping leaves them, and they are what the drive gets.
  platform.WriteBack(fd);
  platform.DropCached(fd);
  if (ResidentPages(platform, fd, 0, length, &resident, cachestatOnly) != 0)
    return Unproven::ResidencyUnknown;
  if (resident == 0) return std::nullopt;
  return Unproven::PagesInUse;
}

}  // namespace

int ResidentPages(Platform& platform, int fd, std::int64_t offset, std::int64_t length,
                  std::uint64_t* resident, bool cachestatOnly) {
  const int err = platform.CachedPages(fd, offset, length, resident);
  if (err != ENOSYS || cachestatOnly) return err;
  return platform.MappedResidentPages(fd, offset, length, resident);
}

std::optional<Unproven> ProveNothingCached(Platform& platform, int fd, std::int64_t size,
                                           const std::string& serverSource) {
  // An empty file has no bytes to read: there is nothing to prove.
  if (size <= 0) return std::nullopt;
  if (const std::optional<Unproven> reason = ProveGone(platform, fd, size, false)) return reason;
  if (serverSource.empty()) return std::nullopt;
  PlatformFd source(platform);
  if (platform.OpenFile(kCurrentFolder, serverSource.c_str(), source.Out()) != 0)
    return Unproven::DeviceNotReadable;
  // The whole device is counted in one call; page by page through a mapping of a drive
  // would cost seconds per file, so without cachestat the device's pages go unproven.
  return ProveGone(platform, source.Get(), 0, true);
}

namespace {

// Opens the file of the overlay's layer that serves the overlay's open file `fd`
// (`status`): the same path below the first of `device.layers` that holds it. A layer's
// file is taken only as the overlay's: a regular file of its size, and below the upper
// layer, the inode that the overlay gives for it (all layers on one file system), or its
// low bits (xino: the layer's number in the high ones). Returns 0 or an errno value.
int OpenServingLayer(Platform& platform, int fd, const FileStatus& status, const CopyDevice& device,
                     int* layerFd) {
  const std::string path = platform.OpenFilePath(fd);
  const std::string& top = device.mountPoint;
  const bool atRoot = top == "/";
  if (!path.starts_with(top) || (!atRoot && (path.size() <= top.size() || path[top.size()] != '/')))
    return ENOENT;
  const std::string inside = path.substr(atRoot ? 0 : top.size());
  for (std::size_t layer = 0; layer < device.layers.size(); ++layer) {
    if (device.layers[layer].empty()) continue;
    const std::string candidate = device.layers[layer] + inside;
    FileStatus found;
    if (platform.Stat(kCurrentFolder, candidate.c_str(), false, &found) != 0) continue;
    // A whiteout (or anything but a file) there hides the layers below: the name is not
    // theirs.
    if (!found.IsRegular() || found.size != status.size) return ENOENT;
    const bool upper = layer == 0;
    const std::uint64_t lowBits = status.inode & 0xffffffffu;
    if (!upper && found.inode != status.inode &&
        !(found.inode <= 0xffffffffu && found.inode == lowBits))
      return ENOENT;
    return platform.OpenFile(kCurrentFolder, candidate.c_str(), layerFd);
  }
  return ENOENT;
}

}  // namespace

CopyCount ProveReadFromDrive(Platform& platform, FileSystems& fileSystems, int fd,
                             const FileStatus& status, const CopyDevice& device) {
  const auto notProven = [](Unproven reason) {
    return CopyCount{CopyCount::Kind::Unproven, reason};
  };
  if (device.memory) return {CopyCount::Kind::Memory};
  if (device.unprovable) return notProven(*device.unprovable);
  if (device.overlay) {
    // The overlay's pages of a file are its layer's: that file is proven, on its own file
    // system, in its place.
    PlatformFd layer(platform);
    FileStatus layerStatus;
    if (OpenServingLayer(platform, fd, status, device, layer.Out()) != 0 ||
        platform.StatOpen(layer.Get(), &layerStatus) != 0)
      return notProven(Unproven::LayerUnknown);
    const CopyDevice below = fileSystems.CopyDeviceOf(platform, layerStatus.device, layer.Get());
    if (below.overlay) return notProven(Unproven::LayerUnknown);
    return ProveReadFromDrive(platform, fileSystems, layer.Get(), layerStatus, below);
  }
  // The file's own pages, and those of its FUSE server's device.
  if (const std::optional<Unproven> reason =
          ProveNothingCached(platform, fd, status.size, device.serverSource))
    return notProven(*reason);
  // Data kept inline or compressed is read through the file system's own cache: counted
  // after the pages, once any dirty ones are written back and the extents are on the disk.
  if (device.checkExtents && status.size > 0) {
    std::uint32_t flags = 0;
    if (platform.ExtentFlags(fd, &flags) != 0) return notProven(Unproven::ResidencyUnknown);
    if (IsPackedData(flags)) return notProven(Unproven::FileSystemCache);
  }
  // Checked: the file's pages and its FUSE server's device's, the layers below its file
  // system when its device was decided, and where its file system packs data, its extents.
  return {CopyCount::Kind::Proven};
}

}  // namespace kelvara
