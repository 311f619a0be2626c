// The platform of a verification against a manifest: the recorded tree stands where the
// first tree would, under a top path of its own, and everything else is the real system.
//
// The walk and the checks reach the recorded tree through the same calls as a folder on
// disk: its folders are listed in the order the manifest recorded them, looked up by name,
// and opened as descriptors that no real descriptor can be (kFirstFd and above), so that
// a run against a manifest walks, in the same order and by the same rules, as a run against
// the original tree did. A recorded file's contents are not there to read: the data check
// compares them by their checksum (Find). A recorded folder's descriptor is its number
// among the tree's folders; its entries are read from the manifest when it is listed or
// looked in (RecordedTree.h).
//
// Two manifests compared stand as both trees: a platform for the second record over one for
// the first, each with descriptors and devices of its own (`side`), so that either one
// passes the other's calls on.
#pragma once

#include <string>

#include "manifest/RecordedTree.h"
#include "system/Platform.h"

namespace kelvara {

class RecordedPlatform final : public Platform {
 public:
  // The descriptors of recorded folders; the kernel hands out the lowest free numbers, and
  // no process holds a billion descriptors. Each side's span holds as many as a tree has
  // folders.
  static constexpr int kFirstFd = 1 << 30;
  static constexpr int kSideFds = 1 << 29;
  // The devices of the recorded file systems, far above any real device number.
  static constexpr std::uint64_t kFirstDevice = 0xfffe000000000000u;
  static constexpr std::uint64_t kSideDevices = std::uint64_t{1} << 32;

  // `tree` (sealed) stands at the path `top`, which names no real folder (the manifest
  // file's own path does). Both must outlive the platform. `side` is 0, or 1 for the
  // second of two records, whose `system` is the first's platform.
  RecordedPlatform(Platform& system, const RecordedTree& tree, std::string top, int side = 0);

  const std::string& Top() const { return top_; }
  bool RecordsMetadata() const { return tree_.RecordsMetadata(); }
  // The recorded entry `name` (a name or a path, through links) under `folderFd`, when it
  // lies in the recorded tree and can be read; false otherwise. Either thread.
  bool Find(int folderFd, const char* name, RecordedEntry* out) const;

  std::string TimeStamp() override { return system_.TimeStamp(); }
  void StartThread(std::function<void()> body) override;
  std::thread StartJoinableThread(std::function<void()> body) override;
  bool Exists(int folderFd, const char* name) override;
  int Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) override;
  int StatOpen(int fd, FileStatus* out) override;
  int ReadLink(int folderFd, const char* name, std::string* target) override;
  // A recorded entry's attributes as the manifest records them; ENOTSUP for a manifest
  // that records none (before version 3).
  int ListAttributes(int folderFd, const char* name, bool followLinks, std::string* names) override;
  int ReadAttribute(int folderFd, const char* name, bool followLinks, const char* attribute,
                    std::string* value) override;
  // The names on the machine that checks.
  std::string UserName(std::uint32_t id) override { return system_.UserName(id); }
  std::string GroupName(std::uint32_t id) override { return system_.GroupName(id); }
  int OpenListing(int folderFd, const char* name, FolderListing* out) override;
  int NextEntry(FolderListing& listing, FolderEntry* out) override;
  void RewindListing(FolderListing& listing) override;
  void CloseListing(FolderListing& listing) override;
  int OpenFolderReference(int folderFd, const char* name, int* fd) override;
  int OpenFile(int folderFd, const char* name, int* fd) override;
  long Read(int fd, void* buffer, std::size_t size) override;
  void AdviseSequential(int fd) override;
  void AdviseWillNeed(int fd, std::int64_t offset, std::int64_t length) override;
  int Seek(int fd, std::int64_t offset) override;
  int MapFile(int fd, std::int64_t offset, std::size_t length, const char** address) override;
  void UnmapFile(const char* address, std::size_t length) override;
  void Close(int fd) override;
  int SetDirectReads(int fd, bool direct) override;
  std::size_t DirectAlignment(int fd, std::uint64_t device) override;
  int WriteBack(int fd) override;
  int DropCached(int fd) override;
  std::int64_t Nanoseconds() override { return system_.Nanoseconds(); }
  std::string FileSystemType(std::uint64_t device) override;
  bool HasCaseFoldFlag(int fd) override;
  // Nothing more than the manifest says for a recorded entry: "" where it says nothing.
  std::string FileSystemTypeAt(int folderFd, const char* name) override;
  long DescriptorLimit() override { return system_.DescriptorLimit(); }

 private:
  bool IsRecorded(int fd) const { return fd >= firstFd_ && fd - firstFd_ < kSideFds; }
  // Whether `name` under `folderFd` lies in the recorded tree: a recorded folder's
  // descriptor, or the top path (or a path beneath it) from the current folder.
  bool InTree(int folderFd, const char* name) const;
  // The entry at `name` under `folderFd` (InTree), through links (but for the last part's
  // without `followLast`); 0 or an errno value. A folder comes as its folder's entry: a link
  // back to a folder above is that folder.
  int Resolve(int folderFd, const char* name, RecordedEntry* out, bool followLast = true) const;
  FileStatus StatusOf(const RecordedEntry& entry) const;
  // The entry at `name` under `folderFd` (InTree) with its attributes; 0 or the errno value
  // that listing them gives.
  int RecordedAttributes(int folderFd, const char* name, RecordedEntry* out) const;

  Platform& system_;
  const RecordedTree& tree_;
  std::string top_;
  int firstFd_;
  std::uint64_t firstDevice_;
};

}  // namespace kelvara
