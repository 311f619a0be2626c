// The record that one verification context shares between the window's thread and the
// worker, in three parts: the run's options (fixed while it runs), its progress (flags and
// counters that both threads touch) and its context (what the run learns and reports as it
// goes, and the system it runs on). A function that needs one part takes that part.
#pragma once

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/ResultLog.h"
#include "report/RunRules.h"
#include "system/DeviceReads.h"
#include "system/FileSystems.h"
#include "system/Platform.h"

namespace kelvara {

class RecordedData;
struct FolderPair;

// What a run compares: two files, or two folder trees.
enum class Mode { SingleFile, Folder };

// A set of paths kept as 64-bit hashes of their bytes: a million paths take 8 MB. Two paths
// of one hash (a chance of about n^2 / 2^65) would count as one.
class PathMarks {
 public:
  void Add(std::string_view path) {
    hashes_.push_back(std::hash<std::string_view>{}(path));
    sorted_ = false;
  }
  bool Contains(std::string_view path) {
    if (hashes_.empty()) return false;
    if (!sorted_) {
      std::sort(hashes_.begin(), hashes_.end());
      sorted_ = true;
    }
    return std::binary_search(hashes_.begin(), hashes_.end(), std::hash<std::string_view>{}(path));
  }
  void Clear() {
    hashes_.clear();
    hashes_.shrink_to_fit();
    sorted_ = true;
  }

 private:
  std::vector<std::size_t> hashes_;
  bool sorted_ = true;
};

// What a run compares and how: set by the front end before a run and fixed while it runs,
// so the worker reads them without a lock.
struct RunOptions {
  Mode mode = Mode::SingleFile;
  bool checkData = false;  // compare file contents too
  std::string folder1;
  std::string folder2;
  std::string file1;
  std::string file2;
  // When modified times count as the same.
  TimeRule modifiedTimes;
  // Which spellings of an entry's name the folder passes count as the same entry.
  NameRules names;
  // Whether the passes stay on the device of each tree's top folder: a folder on another is
  // compared as an entry but not walked (find -xdev).
  bool oneFileSystem = false;
  // Whether the structure pass compares what a restore needs of each common file and
  // folder besides its status: mode, owner and group, ACLs, user.* attributes,
  // capabilities and hard links (kelvara-verify --metadata).
  bool compareMetadata = false;
  // Whether a symbolic link is compared as a link, never followed: by its target text, and
  // of a kind of its own against a file or a folder (kelvara-verify --no-dereference). Off:
  // a link is its target.
  bool noDereference = false;
  // With Check Data, whether the second path's files are read from their storage device,
  // past the page cache, where the file system allows: so that what is compared is what
  // reached the drive, not the kernel's memory of what was written. Off: read through the
  // cache, as the first path is.
  bool copyFromDevice = true;
  // With Check Data, whether a folder run may read small files many at once through the
  // kernel's io_uring. Off, or where the kernel lacks or refuses it, they are read one at a
  // time on the data check's two threads; deviceReads.readsInFlight tells which it was.
  bool readsInFlight = true;
  // With reads in flight and the second path read through the cache: whether small pairs
  // whose pages the kernel says are in memory are read at once on the data check's two
  // threads, the queue of reads kept for the pairs that would wait on a drive. Off (for
  // tests): every small pair goes in flight.
  bool readsFromMemory = true;
  // Shell patterns (fnmatch) of entry names that the passes pass over, with everything
  // beneath, in either tree: diff -x.
  std::vector<std::string> excludedNames;

  // Files that the passes pass over wherever they lie, by device and inode: a manifest
  // being written into the tree it records, or one read from inside the tree it checks.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> passedOverFiles;

  // Whether an entry named `name` (a name, not a path) is passed over. Either thread.
  bool Excludes(const char* name) const {
    for (const std::string& pattern : excludedNames)
      if (fnmatch(pattern.c_str(), name, 0) == 0) return true;
    return false;
  }
};

// How far a run has come: written by the worker (and by Stop), read by the front end's
// ticks without a lock.
struct RunProgress {
  // Raised by Stop, by closing the window and by an overflowing log; the worker and the
  // passes test it between entries and between blocks.
  std::atomic<bool> abortRequested{false};
  // Set just before the worker starts; cleared (release) by the worker as its last act.
  std::atomic<bool> running{false};

  // Progress: bytes read from the first file of each compared pair, over the bytes to read.
  std::atomic<double> bytesCompared{0.0};
  std::atomic<double> bytesTotal{1.0};
  // What a run has compared so far: pairs of files whose status was checked, and pairs of
  // folders walked (the two top folders included). Zeroed by StartVerify; the worker adds.
  std::atomic<std::uint64_t> filesCompared{0};
  std::atomic<std::uint64_t> foldersCompared{0};
  // Folders of each path (0: the first) that hold entries but stand against a folder that
  // is not walked (a kernel's file system, or another device with one file system), so that
  // none of their entries was compared. Zeroed by StartVerify; the worker adds.
  std::atomic<std::uint64_t> foldersNotCompared[2]{0, 0};

  // The files of the second path whose data was read, by whether the read is proven to
  // come from the drive.
  DeviceReadCounts deviceReads;
};

// What a run learns and reports as it goes, and the system it runs on.
struct RunContext {
  // What the run learnt of each device's file system; forgotten at the start of a run.
  FileSystems fileSystems;

  // Folders of either tree reported as "Error listing", so that each is reported once in a
  // run and never again as the folder of MISSING or EXTRA entries. Worker thread only.
  std::set<std::string> foldersInError;
  // Entries of the second tree that the forward structure pass found of another kind than
  // their counterparts, so that the reverse calls report them as EXTRA. Worker thread only.
  std::set<std::string> otherKinds;
  // The entries of the second tree that the structure pass reported as MISSING (those of
  // another kind among them), of another SIZE or of a status that could not be read (on
  // either side): what the data pass finds so is no news,
  // while a copy found so without a report changed during the run. Worker thread only.
  PathMarks copiesReported;
  // The top folder pair of the forward structure pass, once it settled the whole top
  // listing: what it found in the second tree's top (the walk's Matches) and the names it
  // paired, so that the reverse call of the tops need look no further when the second top
  // holds exactly those. Null until then. Worker thread only.
  std::shared_ptr<FolderPair> topPair;
  // The key of the digests of names found (the walk's Matches), drawn for each run.
  std::uint64_t namesKey = 0;
  // With compareMetadata, the mounts of either tree whose entries' metadata was not
  // compared, by tree (0: the first) and device: the file system's type, and which
  // attributes ("mode", "owner", "group", "hardlinks", "xattr": attributes, ACLs and
  // capabilities), in that order; a record that holds no metadata at all as the type
  // "manifest" with "metadata" (MetadataPairs.h). Worker thread only; read by the front end
  // after the run.
  struct NotCompared {
    std::string type;
    std::vector<std::string> attributes;
  };
  std::map<std::pair<int, std::uint64_t>, NotCompared> metadataNotCompared;

  // The run's report: its length against the limit, its outcome, and its text where the
  // front end has it kept.
  ResultLog log;

  // The operating system as the engine sees it; tests substitute their own.
  Platform* platform = &Platform::System();
  // In a verification against a manifest, where the data check finds the recorded
  // checksums of the first path's files (and, when two manifests are compared, of the
  // second's); otherwise null. `platform` serves the recorded trees.
  const RecordedData* recorded = nullptr;
};

// One verification context: its options, progress and context together, as the front end
// owns it and the engine's run works on it.
struct VerifyState : RunOptions, RunProgress, RunContext {
  // Whether the entry `entry` of the folder open as `folderFd` is passed over: by its name,
  // or as one of passedOverFiles (whose status is read only when the inode is one of them).
  // Either thread.
  bool PassesOver(int folderFd, const FolderEntry& entry) const {
    if (Excludes(entry.name)) return true;
    for (const auto& [device, inode] : passedOverFiles) {
      FileStatus status;
      if (entry.inode == inode && platform->Stat(folderFd, entry.name, false, &status) == 0 &&
          status.device == device && status.inode == inode)
        return true;
    }
    return false;
  }
};

}  // namespace kelvara
