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

}  // namespace kelvara
