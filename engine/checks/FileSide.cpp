// How a file is reached for its status and its contents.
#include "checks/FileSide.h"

namespace kelvara {

int ReadSideStatus(Platform& platform, const FileRef& file, FileStatus* status,
                   std::string* linkTarget) {
  // A status the caller already read that is not a link stands as it is, and no system call is
  // made.
  if (file.ownStatus && !file.ownStatus->IsLink()) {
    *status = *file.ownStatus;
    return 0;
  }
  if (file.asLink) {
    if (file.ownStatus)
      *status = *file.ownStatus;
    else if (const int err = platform.Stat(file.folderFd, file.name, false, status))
      return err;
    // The target text is read only when asked for and the entry really is a link; an asLink entry
    // of another kind returns 0 with its own status.
    return linkTarget && status->IsLink() ? platform.ReadLink(file.folderFd, file.name, linkTarget)
                                          : 0;
  }
  const int err = platform.Stat(file.folderFd, file.name, true, status);
  if (err == 0) return 0;
  // When following fails, the link's own status replaces the error only if the entry is a link;
  // otherwise the first error is returned.
  if (platform.Stat(file.folderFd, file.name, false, status) != 0 || !status->IsLink()) return err;
  return linkTarget ? platform.ReadLink(file.folderFd, file.name, linkTarget) : 0;
}

int OpenSide(Platform& platform, const FileRef& file, FileSide* side) {
  side->statusRead = false;
  // -1 while the file has not been tried.
  int openError =
      file.listedAsRegular ? platform.OpenFile(file.folderFd, file.name, side->fd.Out()) : -1;
  if (openError) {
    if (int err = ReadSideStatus(platform, file, &side->status, &side->linkTarget)) return err;
    side->statusRead = true;
    if (side->status.IsLink()) {
      side->kind = FileSide::LinkToNowhere;
      return 0;
    }
    // Opening a device can act on it, and reading one may never end.
    if (!side->status.IsRegular()) {
      side->kind = FileSide::Special;
      return 0;
    }
    // Opened only if not tried yet; a listed regular file whose open failed returns that error,
    // with statusRead set.
    if (openError < 0) openError = platform.OpenFile(file.folderFd, file.name, side->fd.Out());
    if (openError) return openError;
  }
  // An entry listed as regular but now something else is marked Special here.
  if (int err = platform.StatOpen(side->fd.Get(), &side->status)) return err;
  side->statusRead = true;
  side->kind = side->status.IsRegular() ? FileSide::Regular : FileSide::Special;
  return 0;
}

}  // namespace kelvara
