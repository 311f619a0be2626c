// The real platform's files and folders: status, links, listings, opening, and the files
// a run writes (a manifest and its temporary file).
#include "system/Platform.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {
namespace {

constexpr std::size_t kListingBuffer = 32768;
// A listing's first buffer: enough for a small folder in one read.
constexpr std::size_t kFirstListingBuffer = 4096;

FileStatus FromStat(const struct stat& st) {
  FileStatus out;
  out.size = st.st_size;
  out.mtime = st.st_mtim.tv_sec;
  out.mtimeNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  out.mode = st.st_mode;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.specialDevice = st.st_rdev;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.links = static_cast<std::uint32_t>(st.st_nlink);
  return out;
}

}  // namespace

bool FileStatus::IsRegular() const {
  return S_ISREG(mode);
}
bool FileStatus::IsFolder() const {
  return S_ISDIR(mode);
}
bool FileStatus::IsLink() const {
  return S_ISLNK(mode);
}

bool Platform::Exists(int folderFd, const char* name) {
  return faccessat(folderFd, name, F_OK, 0) == 0;
}

int Platform::Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) {
  struct stat st;
  if (fstatat(folderFd, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *out = FromStat(st);
  return 0;
}

int Platform::StatOpen(int fd, FileStatus* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  *out = FromStat(st);
  return 0;
}

namespace {

// The attribute calls have no form relative to a folder: `name` under `folderFd` is reached
// through the folder's own entry in /proc, so that paths deeper than PATH_MAX work too.
std::string AttributePath(int folderFd, const char* name) {
  if (folderFd == kCurrentFolder || name[0] == '/') return name;
  return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

// Fills *out by `call` (a listxattr or getxattr of a buffer), growing the buffer while the
// answer outgrows it. Returns 0 or an errno value.
template <typename Call>
int ReadSized(std::string* out, Call call) {
  std::size_t size = 256;
  for (;;) {
    out->resize(size);
    const ssize_t got = call(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != ERANGE || size >= (std::size_t{1} << 24)) return errno;
    size *= 4;
  }
}

}  // namespace

namespace {

// The kernel's attribute calls relative to a folder (Linux 6.13), which spare the lookup of
// the folder's entry in /proc; where the kernel lacks them (ENOSYS), the plain calls on that
// entry. Whether it has them is learnt at the first call.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif
std::atomic<bool> noAttributeCallsAt{false};

struct AttributeArguments {  // the kernel's struct xattr_args
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

}  // namespace

int Platform::ListAttributes(int folderFd, const char* name, bool followLinks, std::string* names) {
  if (!noAttributeCallsAt.load(std::memory_order_relaxed)) {
    const int err = ReadSized(names, [&](char* buffer, std::size_t size) {
      return static_cast<ssize_t>(syscall(SYS_listxattrat, folderFd, name,
                                          followLinks ? 0 : AT_SYMLINK_NOFOLLOW, buffer, size));
    });
    if (err != ENOSYS) return err;
    noAttributeCallsAt.store(true, std::memory_order_relaxed);
  }
  const std::string path = AttributePath(folderFd, name);
  return ReadSized(names, [&](char* buffer, std::size_t size) {
    return followLinks ? listxattr(path.c_str(), buffer, size)
                       : llistxattr(path.c_str(), buffer, size);
  });
}

int Platform::ReadAttribute(int folderFd, const char* name, bool followLinks, const char* attribute,
                            std::string* value) {
  if (!noAttributeCallsAt.load(std::memory_order_relaxed)) {
    const int err = ReadSized(value, [&](char* buffer, std::size_t size) {
      AttributeArguments arguments{reinterpret_cast<std::uintptr_t>(buffer),
                                   static_cast<std::uint32_t>(size), 0};
      return static_cast<ssize_t>(syscall(SYS_getxattrat, folderFd, name,
                                          followLinks ? 0 : AT_SYMLINK_NOFOLLOW, attribute,
                                          &arguments, sizeof arguments));
    });
    if (err != ENOSYS) return err;
    noAttributeCallsAt.store(true, std::memory_order_relaxed);
  }
  const std::string path = AttributePath(folderFd, name);
  return ReadSized(value, [&](char* buffer, std::size_t size) {
    return followLinks ? getxattr(path.c_str(), attribute, buffer, size)
                       : lgetxattr(path.c_str(), attribute, buffer, size);
  });
}

std::string Platform::UserName(std::uint32_t id) {
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_name;
}

std::string Platform::GroupName(std::uint32_t id) {
  std::vector<char> buffer(16384);
  struct group entry, *found = nullptr;
  if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->gr_name;
}

int Platform::ReadLink(int folderFd, const char* name, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(folderFd, name, buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(n);
      *target = std::move(buffer);
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The listing reads entries straight from the descriptor: opendir's stream would cost a
// status read and a descriptor-flags call on every folder, which a walk of many small
// folders pays in full.
int Platform::OpenListing(int folderFd, const char* name, FolderListing* out) {
  int fd = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  out->fd = fd;
  out->filled = out->next = 0;
  return 0;
}

int Platform::NextEntry(FolderListing& listing, FolderEntry* out) {
  if (listing.next >= listing.filled) {
    // The buffer comes with the first read: a folder opened for listing may end up only
    // searched, and the walk holds many of those open at once. It starts small, as most
    // folders are, and grows to its full size once a read fills much of it.
    if (!listing.buffer || (listing.size < kListingBuffer && listing.filled > listing.size / 2)) {
      listing.size =
          static_cast<std::uint32_t>(listing.buffer ? kListingBuffer : kFirstListingBuffer);
      listing.buffer = std::make_unique_for_overwrite<char[]>(listing.size);
    }
    ssize_t n = getdents64(listing.fd, listing.buffer.get(), listing.size);
    if (n < 0) return -errno;
    if (n == 0) return 0;
    listing.filled = static_cast<std::size_t>(n);
    listing.next = 0;
  }
  const auto* entry = reinterpret_cast<const struct dirent64*>(listing.buffer.get() + listing.next);
  listing.next += entry->d_reclen;
  out->name = entry->d_name;
  out->type = entry->d_type;
  out->inode = entry->d_ino;
  return 1;
}

void Platform::RewindListing(FolderListing& listing) {
  lseek(listing.fd, 0, SEEK_SET);
  listing.filled = listing.next = 0;
}

void Platform::CloseListing(FolderListing& listing) {
  close(listing.fd);
  listing.fd = -1;
  listing.buffer.reset();
  listing.size = listing.filled = listing.next = 0;
}

int Platform::OpenFolderReference(int folderFd, const char* name, int* fd) {
  *fd = openat(folderFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return *fd < 0 ? errno : 0;
}

int Platform::OpenFile(int folderFd, const char* name, int* fd) {
  *fd = openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return *fd < 0 ? errno : 0;
}

int Platform::OpenFileDirect(int folderFd, const char* name, int* fd) {
  *fd = openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_DIRECT);
  return *fd < 0 ? errno : 0;
}

void Platform::Close(int fd) {
  close(fd);
}

int Platform::CreateNewFile(const std::string& path, int* fd) {
  *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  return *fd < 0 ? errno : 0;
}

int Platform::OpenToRead(const std::string& path, int* fd) {
  *fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  return *fd < 0 ? errno : 0;
}

int Platform::OpenToWrite(const std::string& path, bool truncate, int* fd) {
  *fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
  return *fd < 0 ? errno : 0;
}

int Platform::CreateUnnamedFile(const std::string& folder, int* fd) {
  *fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (*fd >= 0) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  const std::string stem = folder + "/.kelvara-" + std::to_string(getpid()) + "-";
  int err = EEXIST;
  for (int attempt = 0; err == EEXIST && attempt < 100; ++attempt) {
    const std::string path = stem + std::to_string(attempt);
    *fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    err = *fd < 0 ? errno : 0;
    if (!err) unlink(path.c_str());
  }
  return err;
}

long Platform::Write(int fd, const void* buffer, std::size_t size) {
  return write(fd, buffer, size);
}

int Platform::Sync(int fd) {
  return fsync(fd) == 0 ? 0 : errno;
}

int Platform::CloseWritten(int fd) {
  // The descriptor is gone even when close fails (EINTR included): never closed twice.
  return close(fd) == 0 ? 0 : errno;
}

int Platform::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Platform::SyncFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err;
}

int Platform::Remove(const std::string& path) {
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace kelvara
