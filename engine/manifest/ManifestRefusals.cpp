// Why a manifest is not written.
#include "manifest/ManifestRefusals.h"

#include <cstring>

#include "manifest/ManifestReader.h"

namespace kelvara {

ReplaceRefusal WhyNotReplaced(const ManifestTarget& target, bool force, Platform& platform) {
  using Kind = ManifestTarget::Kind;
  // A folder is refused even when `force` is set, so `forceable` stays false.
  if (target.kind == Kind::Folder)
    return {target.link ? "it leads to a folder" : "it is a folder", false};
  // Nothing there, or a pipe, terminal or device, is written into rather than replaced, so there
  // is nothing to refuse.
  if (target.kind == Kind::New || !target.status.IsRegular()) return {};
  // An empty file or an existing manifest may be replaced without `force`.
  if (force || target.status.size == 0 || IsManifest(target.path, platform)) return {};
  return {std::string(target.link ? "it leads to a file that" : "it") +
              " is there and is not a Kelvara manifest, so it is not replaced",
          true};
}

std::string WhyNotRecorded(const std::string& path, Platform& platform) {
  FileStatus top;
  // Status is taken through links, so a link's error is the error of what it leads to.
  if (int err = platform.Stat(kCurrentFolder, path.c_str(), true, &top)) return std::strerror(err);
  int err = 0;
  // A folder must open as a listing and anything else as a file; an empty result means the top can
  // be recorded.
  if (top.IsFolder()) {
    PlatformListing listing(platform);
    err = platform.OpenListing(kCurrentFolder, path.c_str(), listing.Out());
  } else {
    PlatformFd fd(platform);
    err = platform.OpenFile(kCurrentFolder, path.c_str(), fd.Out());
  }
  return err ? std::strerror(err) : "";
}

}  // namespace kelvara
