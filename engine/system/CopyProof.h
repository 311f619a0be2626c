// The proof that a read of a file of the copy comes from its drive and not from memory:
// before the file is read, no page of it may be in the page cache (and, below a FUSE
// server, none of the device the server reads; below a loop device, none of its image
// since the run began: FileSystems.h). Pages found there are written back and dropped,
// and the count is taken again: only a file whose pages are proven absent counts as read
// from the drive. One check of the whole file, not one per page or read: a direct read
// that a file system serves from its cache (btrfs) is caught the same way as a read
// through the cache. A file whose data its file system keeps inline or compressed, and a
// file of an overlay whose layer's file is not found for certain, are never proven.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "system/DeviceReads.h"
#include "system/FileSystems.h"
#include "system/Platform.h"

namespace kelvara {

// How many pages of `length` bytes of `fd` from `offset` (0: to the end) are in the page
// cache: cachestat(2) where the kernel has it, else mincore(2) on a read-only mapping
// (Platform::MappedResidentPages), unless `cachestatOnly`. Returns 0 or an errno value.
int ResidentPages(Platform& platform, int fd, std::int64_t offset, std::int64_t length,
                  std::uint64_t* resident, bool cachestatOnly = false);

// Makes sure that nothing of the open file `fd`, `size` bytes, is in memory before it is
// read: nothing when that is proven, else the reason why not. With `serverSource`, the
// device node or image that a FUSE server reads the file from has its pages written back
// and dropped too, and proven gone. Worker thread or the batch's helper.
std::optional<Unproven> ProveNothingCached(Platform& platform, int fd, std::int64_t size,
                                           const std::string& serverSource);

// Whether the read of the open file `fd` of the copy (`status`), on a device that
// FileSystems::CopyDeviceOf decided as `device`, is proven to come from the drive. Proven
// only once every layer that holds its bytes is checked: the file's own pages and those of
// a FUSE server's device (ProveNothingCached), the layers below its file system as
// CopyDeviceOf followed them, its extents where its file system may pack them, and for an
// overlay, all of that for the file of the layer that serves it, on that layer's own file
// system. Memory where those bytes lie in memory; else not proven, with
// the reason. Worker thread or the batch's helper.
CopyCount ProveReadFromDrive(Platform& platform, FileSystems& fileSystems, int fd,
                             const FileStatus& status, const CopyDevice& device);

}  // namespace kelvara
