// Helpers shared by the engine tests, by what they serve: ports that stand in for the
// window, platforms that stand in for the system, files and trees to compare, and threads
// and bounded waits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "report/Outcome.h"
#include "report/VerifyState.h"
#include "report/WindowPort.h"
#include "system/Platform.h"
#include "system/ReadRing.h"

namespace kelvara {
class RecordedPlatform;
}  // namespace kelvara

namespace kelvara::test {

inline constexpr const char* kTime = "12:34:56";

// ---------------------------------------------------------------------------------------
// Ports: what the engine asks of the window, recorded.

// Records what the engine tells its front end. ShowLog fetches the text at once, as the
// window does, so `shown` is what the status box showed, in order; the blocks told are
// kept as the report that a front end writing each as it comes would write. Thread-safe.
class RecordingPort : public WindowPort {
 public:
  explicit RecordingPort(VerifyState& state) : state_(state) {}

  void ShowLog() override;
  void NoteLine(std::string_view text) override;
  void NoteFinding(const Finding& finding) override;
  void NoteStage(const StageChange& change) override;
  bool AskYesNo(const std::string& question) override;

  bool answer = false;  // what AskYesNo answers

  // A finding as the port was told of it.
  struct Noted {
    FindingKind kind;
    bool folder;
    std::string path;
    bool changedDuringRun = false;
    bool link = false;            // of a link that leads nowhere
    std::string mergedInto = {};  // a MISSING name merged into another: that name
    bool operator==(const Noted&) const = default;
  };

  std::vector<std::string> Shown() const;
  std::vector<std::string> Questions() const;
  std::vector<Noted> Findings() const;
  // The blocks told, each finding as FindingText gives it, in the order told: the report.
  std::string Told() const;
  // The stages told, in order, and whether each came on the thread that made the port.
  std::vector<StageChange> Stages() const;
  std::vector<RunStage> StageKinds() const;
  std::vector<bool> StagesOnMaker() const;

 private:
  VerifyState& state_;
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  std::vector<std::string> questions_;
  std::vector<Noted> findings_;
  std::string told_;
  std::vector<StageChange> stages_;
  std::vector<bool> stagesOnMaker_;
  const std::thread::id maker_ = std::this_thread::get_id();
};

// Prints a noted finding in a failed expectation.
void PrintTo(const RecordingPort::Noted& noted, std::ostream* out);

// A RecordingPort that also notes, at each ShowLog, the outcome (read before the text) with
// the text shown, so a test can tell that a writer set the outcome before its text showed.
class OutcomeRecordingPort : public RecordingPort {
 public:
  struct Shot {
    Outcome outcome;
    std::string text;
  };

  explicit OutcomeRecordingPort(VerifyState& state) : RecordingPort(state), state_(state) {}
  void ShowLog() override;
  // One entry per ShowLog, in order.
  std::vector<Shot> Shots() const;

 private:
  VerifyState& state_;
  mutable std::mutex shotsMutex_;
  std::vector<Shot> shots_;
};

// Presses Stop (StopVerify), once, as soon as the text shown satisfies `due`.
class StoppingPort : public RecordingPort {
 public:
  StoppingPort(VerifyState& state, std::function<bool(const std::string& text)> due)
      : RecordingPort(state), state_(state), due_(std::move(due)) {}
  void ShowLog() override;

 private:
  VerifyState& state_;
  std::function<bool(const std::string&)> due_;
  bool stopped_ = false;
};

// ---------------------------------------------------------------------------------------
// Platforms: the system as a test wants it.

// The real platform with a clock that always says kTime.
class FixedClockPlatform : public Platform {
 public:
  std::string TimeStamp() override { return kTime; }
};

// The fixed-clock platform with calls that a test can replace one by one; an empty hook
// means the real call (Platform::System()). Set the hooks before a run starts: they are
// called on the worker thread.
class HookPlatform : public FixedClockPlatform {
 public:
  std::function<void(std::function<void()> body)> startThread;
  std::function<int(int folderFd, const char* name, bool followLinks, FileStatus* out)> stat;
  std::function<int(int folderFd, const char* name, int* fd)> openFile;
  std::function<long(int fd, void* buffer, std::size_t size)> read;
  std::function<long(int fd, void* buffer, std::size_t size, std::int64_t offset)> readResident;
  std::function<long(int fd, void* buffer, std::size_t size, std::int64_t offset)> readAt;
  std::function<int(int fd, std::int64_t* size)> blockDeviceSize;
  std::function<void(int fd)> close;
  std::function<std::string(std::uint64_t device)> fileSystemType;
  std::function<std::string(int folderFd, const char* name)> fileSystemTypeAt;
  std::function<int(int fd, std::int64_t offset, std::size_t length, const char** address)> mapFile;
  std::function<void(const char* address, std::size_t length)> unmapFile;
  std::function<std::int64_t()> nanoseconds;
  std::function<int(int fd, bool direct)> setDirectReads;
  std::function<int(int fd)> writeBack;
  std::function<int(int fd)> dropCached;
  std::function<int(int fd, std::int64_t offset, std::int64_t length, std::uint64_t* resident)>
      cachedPages;
  std::function<int(int fd, std::int64_t offset, std::int64_t length, std::uint64_t* resident)>
      mappedResidentPages;
  std::function<std::string(std::uint64_t device)> mountSource;
  std::function<std::unique_ptr<ReadRing>(unsigned entries, int* err)> openReadRing;
  std::function<std::string(std::uint64_t device, const char* name)> blockDeviceFact;
  std::function<int(int fd, FileStatus* out)> statOpen;
  std::function<MountFacts(int fd, std::uint64_t device)> mountOf;
  std::function<std::string(int fd)> openFilePath;
  std::function<int(int fd, std::uint32_t* flags)> extentFlags;
  std::function<std::vector<std::uint64_t>(std::uint64_t device)> blockDeviceMembers;

  void StartThread(std::function<void()> body) override;
  int Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) override;
  int OpenFile(int folderFd, const char* name, int* fd) override;
  // Through the openFile and setDirectReads hooks when either is set, so that they see it.
  int OpenFileDirect(int folderFd, const char* name, int* fd) override;
  long Read(int fd, void* buffer, std::size_t size) override;
  // Without its own hook, a platform whose reads are hooked holds nothing in memory, so
  // that every read goes through the read hook.
  long ReadResident(int fd, void* buffer, std::size_t size, std::int64_t offset) override;
  long ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset) override;
  int BlockDeviceSize(int fd, std::int64_t* size) override;
  void Close(int fd) override;
  std::string FileSystemType(std::uint64_t device) override;
  std::string FileSystemTypeAt(int folderFd, const char* name) override;
  int MapFile(int fd, std::int64_t offset, std::size_t length, const char** address) override;
  void UnmapFile(const char* address, std::size_t length) override;
  std::int64_t Nanoseconds() override;
  int SetDirectReads(int fd, bool direct) override;
  int WriteBack(int fd) override;
  int DropCached(int fd) override;
  int CachedPages(int fd, std::int64_t offset, std::int64_t length,
                  std::uint64_t* resident) override;
  int MappedResidentPages(int fd, std::int64_t offset, std::int64_t length,
                          std::uint64_t* resident) override;
  std::string MountSource(std::uint64_t device) override;
  std::unique_ptr<ReadRing> OpenReadRing(unsigned entries, int* err) override;
  std::string BlockDeviceFact(std::uint64_t device, const char* name) override;
  int StatOpen(int fd, FileStatus* out) override;
  MountFacts MountOf(int fd, std::uint64_t device) override;
  std::string OpenFilePath(int fd) override;
  int ExtentFlags(int fd, std::uint32_t* flags) override;
  std::vector<std::uint64_t> BlockDeviceMembers(std::uint64_t device) override;
};

// Whether the runs of the tests read small files in flight (VerifyState::readsInFlight):
// yes, unless the environment's KELVARA_TEST_READS is "threads", with which CTest runs the
// data checks' tests a second time, on the read path of two threads.
bool ReadsInFlight();
// Sets how the runs of the tests read the second path, by KELVARA_TEST_READS: read in
// flight or on two threads as ReadsInFlight says, from the drive where it can be
// (VerifyState::copyFromDevice); "cached": through the cache, small pairs in memory read at
// once (VerifyState::readsFromMemory); "cached-in-flight": through the cache, every small
// pair in flight. CTest runs the data checks' tests on each.
void UseTestReads(VerifyState& state);

// Makes the second read of every opening of files named `name` on `platform` fail with
// EIO, after the first has delivered its bytes: a file that fails half way. Installs the
// platform's openFile, read and close hooks; lives as long as the platform is used.
class SecondReadFails {
 public:
  SecondReadFails(HookPlatform& platform, std::string name);

 private:
  std::string name_;
  std::mutex mutex_;
  std::map<int, int> reads_;  // by the descriptor of an opening of `name`
};

// Gives the real file `path` the size `newSize` (cut, or grown with zeros) as soon as
// `after` bytes of an opening of it (told by its inode) on `platform` have been read: a
// copy that changes while its data is read. A read that would cross `after` ends there, so
// `after` must suit direct reads where the file is read so (a multiple of 4096). Installs
// the platform's openFile, read and close hooks; lives as long as the platform is used.
class SizeChangesAfter {
 public:
  SizeChangesAfter(HookPlatform& platform, std::string path, std::int64_t after,
                   std::int64_t newSize);
  bool Changed();

 private:
  std::string path_;
  std::uint64_t inode_ = 0;
  std::int64_t after_, newSize_;
  std::mutex mutex_;
  std::map<int, std::int64_t> read_;  // by the descriptor of an opening of `path`
  bool changed_ = false;
};

// ---------------------------------------------------------------------------------------
// Files and trees.

// A temporary folder, removed with everything in it (rights restored first).
class TempDir {
 public:
  // Made under `base` when given, else under $TMPDIR or /tmp.
  explicit TempDir(const char* base = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Creates a file (and its folders) with the given content; returns its path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;
  // Creates a folder (and its parents); returns its path.
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets a file's modified time, in whole seconds.
void SetModifiedTime(const std::string& path, time_t seconds);

// Sets a file's modified time to `seconds` and `nanoseconds` (the link itself for a link).
void SetModifiedTimeNs(const std::string& path, time_t seconds, long nanoseconds);

// Creates (or truncates) a file and gives it `size` bytes without writing them: a sparse
// file that takes no disk space and reads as zeros. Returns its path.
std::string MakeSparseFile(const std::string& path, std::int64_t size);

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadText(const std::string& path);

// A modified time that both trees of a test agree on.
inline constexpr time_t kStamp = 1'600'000'000;

// Two folder trees, A and B, in a temporary folder, built entry by entry with kStamp as
// the modified time unless a test says otherwise.
class TwoTrees {
 public:
  // The temporary folder is made under `base` when given (TempDir).
  explicit TwoTrees(const char* base = nullptr) : temp(base) {}

  TempDir temp;
  std::string a = temp.MakeFolder("A");
  std::string b = temp.MakeFolder("B");

  // A file in the first or the second tree; returns its path.
  std::string First(const std::string& relative, const std::string& content = "same",
                    time_t mtime = kStamp);
  std::string Second(const std::string& relative, const std::string& content = "same",
                     time_t mtime = kStamp);
  // The same file in both trees.
  void Both(const std::string& relative, const std::string& content = "same");
  // A symbolic link holding `target`, or a FIFO, in tree `side` ("A" or "B").
  void Link(const std::string& side, const std::string& relative, const std::string& target);
  void Fifo(const std::string& side, const std::string& relative);
  // Six levels of folders, l1/ to l6/, with a file "extra" that only the second tree holds
  // at its top and in each level: work for the reverse calls. Returns the deepest level's
  // relative path, ending in "/"; the first tree gains the levels with its first file there.
  std::string SixLevelsWithExtras();
};

// Two trees with the state and the recording port that the passes and runs over them report
// to, on a fixed clock unless a test gives a platform of its own.
struct TreeFixture : TwoTrees {
  FixedClockPlatform clock;
  VerifyState state;
  RecordingPort port{state};

  explicit TreeFixture(Platform* platform = nullptr, const char* base = nullptr) : TwoTrees(base) {
    state.platform = platform ? platform : &clock;
    UseTestReads(state);
  }
  std::string Log() const { return state.log.Text(); }
};

// The log of a whole folder run of `first` against `second` on `platform`, with no limit to
// the log, and its outcome in *outcome when given. `recorded`: the platform (`platform`
// itself) that serves a manifest at the path `first`, in a run against a manifest;
// `exclusions`: the names' patterns passed over; `names`: which spellings pair;
// `recordedSecond`: the platform (`platform` itself, over `recorded`) that serves a second
// manifest at the path `second`, when two are compared; `noted`: where the findings go as
// the port was told of them. A run that does not start or end
// within two minutes says so in front of its log, and so does one whose blocks as told to
// the port (RecordingPort::Told) make another report than the log's text. `configure` sets
// any other option of the run's state before it starts.
std::string FolderRunLog(Platform& platform, const std::string& first, const std::string& second,
                         bool checkData, Outcome* outcome = nullptr,
                         const RecordedPlatform* recorded = nullptr,
                         const std::vector<std::string>& exclusions = {},
                         const NameRules& names = {},
                         const RecordedPlatform* recordedSecond = nullptr,
                         std::vector<RecordingPort::Noted>* noted = nullptr,
                         const std::function<void(VerifyState&)>& configure = nullptr);

// Records the tree (or file) `top` into the manifest `file` as kelvara-verify
// --write-manifest does, passing over `exclusions`, on the real platform. Returns 0 or the
// errno value of the manifest's writing; *unreadable, when given: the entries recorded as
// ones that could not be read.
int WriteManifest(const std::string& top, const std::string& file,
                  const std::vector<std::string>& exclusions = {},
                  std::size_t* unreadable = nullptr);

// Names of the entries of `folder`, without "." and "..", in the order in which the file
// system lists them; the passes report in that order, so tests derive theirs from it.
std::vector<std::string> ListingOrder(const std::string& folder);

// ---------------------------------------------------------------------------------------
// Threads, rights and bounded waits.

// Polls until the run ends (running cleared), for at most `seconds`. True if it ended.
bool WaitForRun(const VerifyState& state, double seconds = 30.0);

// Polls `condition` until it holds, for at most `seconds`. True if it held.
bool WaitUntil(const std::function<bool()>& condition, double seconds = 30.0);

// Runs `body` on a thread of its own and waits at most `seconds` for it to return; true if
// it did. On false the thread is left running, detached, so `body` must own what it uses
// (shared_ptr captures, never references to the caller's locals).
bool FinishesWithin(double seconds, std::function<void()> body);

// Holds one thread at a point until the test lets it go: the held thread calls Arrive(),
// the test waits for that with WaitArrived() and lets it go with Release(). Release()
// before destruction whatever happened, so that no thread stays held.
class Gate {
 public:
  void Arrive();
  bool WaitArrived(double seconds = 30.0);
  void Release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// Runs `body` with the effective user and group "nobody" when the process is root, so that
// rights really apply; otherwise just runs it.
void AsUnprivileged(const std::function<void()>& body);

// Makes the whole process the user and group "nobody" for good when it is root, so that
// rights hold for every thread it starts from then on; a fatal failure when it cannot.
// Otherwise does nothing.
void DropRootForGood();

// Number of open file descriptors of the process.
int OpenDescriptorCount();

// The whole number in the environment variable `name`, or `fallback` when it is not set:
// how a run of the random-tree tests is widened (KELVARA_SEED, KELVARA_TREES).
std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback);

// ---------------------------------------------------------------------------------------
// Text.

// How many times `part` occurs in `text` (overlapping occurrences counted).
std::size_t CountOf(const std::string& text, std::string_view part);

// Two reports line by line, for a failed expectation: "  " both, "- " the first's only,
// "+ " the second's only (their CR LF ends dropped).
std::string LineDifference(const std::string& first, const std::string& second);

}  // namespace kelvara::test
