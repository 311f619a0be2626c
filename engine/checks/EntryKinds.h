// The kinds of entry that the walks tell apart. Two entries of one name but of different
// kinds are no pair: each is reported as if the other were absent, and neither is compared
// further. A link that leads somewhere is of its target's kind.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "system/Platform.h"

namespace kelvara {

enum class EntryKind : unsigned char {
  Folder,
  File,  // a regular file
  LinkToNowhere,
  Fifo,
  Socket,
  CharDevice,
  BlockDevice,
  Loop,     // a folder (a link or a bind mount) that leads back to one of its own folders
            // above; two pair only when they lead to the same place (ForwardWalk.h)
  Unknown,  // not learnt: the entry is compared as before, and its checks report what fails
};

// The kind of an entry whose status, read through links, is `status` (folders are not told
// from loops here).
inline EntryKind KindOfStatus(const FileStatus& status) {
  switch (status.mode & S_IFMT) {
    case S_IFDIR:
      return EntryKind::Folder;
    case S_IFREG:
      return EntryKind::File;
    case S_IFIFO:
      return EntryKind::Fifo;
    case S_IFSOCK:
      return EntryKind::Socket;
    case S_IFCHR:
      return EntryKind::CharDevice;
    case S_IFBLK:
      return EntryKind::BlockDevice;
    case S_IFLNK:
      return EntryKind::LinkToNowhere;
    default:
      return EntryKind::Unknown;
  }
}

// The kind that a listing's type says for sure; Unknown for a link (whose target decides)
// and where the file system does not say.
inline EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::Folder;
    case DT_REG:
      return EntryKind::File;
    case DT_FIFO:
      return EntryKind::Fifo;
    case DT_SOCK:
      return EntryKind::Socket;
    case DT_CHR:
      return EntryKind::CharDevice;
    case DT_BLK:
      return EntryKind::BlockDevice;
    default:
      return EntryKind::Unknown;
  }
}

// The kind of the entry `name` under `folderFd`, whose own status (not through a link) is
// `own`: a link's target is asked, and a link whose target cannot be reached leads nowhere,
// as the checks take it; without `followLinks`, every link is taken as one that leads
// nowhere, compared by its target text. Either thread.
inline EntryKind KindOfEntry(Platform& platform, int folderFd, const char* name,
                             const FileStatus& own, bool followLinks = true) {
  if (!own.IsLink() || !followLinks) return KindOfStatus(own);
  FileStatus target;
  if (platform.Stat(folderFd, name, true, &target) != 0) return EntryKind::LinkToNowhere;
  return KindOfStatus(target);
}

// Whether two kinds make a pair; an unknown kind makes one with any.
inline bool SameKind(EntryKind a, EntryKind b) {
  return a == b || a == EntryKind::Unknown || b == EntryKind::Unknown;
}

}  // namespace kelvara
