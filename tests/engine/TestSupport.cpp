// Helpers shared by the engine tests.
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "manifest/ManifestWriter.h"
#include "manifest/RecordChecks.h"
#include "manifest/RecordPass.h"
#include "report/ResultLog.h"
#include "run/VerifyRun.h"

namespace kelvara::test {

// Fetches the log text before taking the port's lock, so the lock is held only for the push; each
// call adds one entry to shown_, which keeps every text in the order shown.
void RecordingPort::ShowLog() {
  std::string text = state_.log.Text();
  std::lock_guard lock(mutex_);
  shown_.push_back(std::move(text));
}

// Appends with no separator, so told_ is the blocks joined exactly as they arrived, ready for a
// byte-for-byte comparison with the log.
void RecordingPort::NoteLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  told_ += text;
}

// Both vectors grow together, so stagesOnMaker_[i] tells whether stages_[i] arrived on the thread
// that constructed the port (maker_ is fixed at construction).
void RecordingPort::NoteStage(const StageChange& change) {
  std::lock_guard lock(mutex_);
  stages_.push_back(change);
  stagesOnMaker_.push_back(std::this_thread::get_id() == maker_);
}

// Every question is kept, and the same fixed `answer` is returned for each; a test sets `answer`
// before the run to steer the engine.
bool RecordingPort::AskYesNo(const std::string& question) {
  std::lock_guard lock(mutex_);
  questions_.push_back(question);
  return answer;
}

// Path and merged name are built into owned strings so the record outlives the finding; mergedInto
// stays empty unless the finding is merged. The finding's FindingText also joins told_, so
// findings and plain lines form one report in arrival order.
void RecordingPort::NoteFinding(const Finding& finding) {
  std::lock_guard lock(mutex_);
  findings_.push_back({finding.kind, finding.folder, std::string(finding.path),
                       finding.changedDuringRun, finding.link,
                       finding.merged ? std::string(finding.sameNameAs) : std::string()});
  told_ += FindingText(finding);
}

// The base call comes first, so the text that triggers the stop is recorded too. stopped_ limits
// StopVerify to one call, made on whatever thread called ShowLog.
void StoppingPort::ShowLog() {
  RecordingPort::ShowLog();
  if (stopped_ || !due_(state_.log.Text())) return;
  stopped_ = true;
  StopVerify(state_, *this);
}

// Returns a copy taken under the lock, so a test can read it while the worker still reports.
std::vector<RecordingPort::Noted> RecordingPort::Findings() const {
  std::lock_guard lock(mutex_);
  return findings_;
}

// Google Test calls this to print a Noted in a failed expectation. folder is checked before link,
// so an entry marked as both prints as a folder; kind prints as its integer value.
void PrintTo(const RecordingPort::Noted& noted, std::ostream* out) {
  *out << "{" << static_cast<int>(noted.kind)
       << (noted.folder ? ", folder, "
           : noted.link ? ", link, "
                        : ", file, ")
       << noted.path << (noted.changedDuringRun ? ", changed during the run}" : "}");
}

std::vector<std::string> RecordingPort::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::string RecordingPort::Told() const {
  std::lock_guard lock(mutex_);
  return told_;
}

std::vector<StageChange> RecordingPort::Stages() const {
  std::lock_guard lock(mutex_);
  return stages_;
}

// A projection of stages_ for tests that compare only the sequence of stages.
std::vector<RunStage> RecordingPort::StageKinds() const {
  std::lock_guard lock(mutex_);
  std::vector<RunStage> kinds;
  for (const StageChange& change : stages_) kinds.push_back(change.stage);
  return kinds;
}

std::vector<bool> RecordingPort::StagesOnMaker() const {
  std::lock_guard lock(mutex_);
  return stagesOnMaker_;
}

std::vector<std::string> RecordingPort::Questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

// A null base falls back to $TMPDIR, and an empty or unset $TMPDIR falls back to /tmp.
TempDir::TempDir(const char* base) {
  if (!base) base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvara-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created path; it creates
  // the folder with mode 0700.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  chmod(path_.c_str(), 0755);  // reachable by the unprivileged user of rights tests
}

// Errors go into ec rather than exceptions, so the destructor never throws; a failed walk step
// just ends the walk before removal.
TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Give every folder its rights back so that removal can enter it.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Each folder is chmodded when visited, before increment descends into it, so a folder a test
    // locked can still be entered. Links are skipped because chmod would follow them and change
    // their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

// create_directories and the stream open create missing parents and overwrite an existing file; a
// failed write throws rather than leaving a short file unnoticed.
std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  std::string path = *this / relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string TempDir::MakeFolder(const std::string& relative) const {
  std::string path = *this / relative;
  std::filesystem::create_directories(path);
  return path;
}

// Both the access and the modified time are set. AT_SYMLINK_NOFOLLOW makes a link get its own time
// rather than its target's, which Link relies on.
void SetModifiedTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed on " + path);
}

// The mtime defaults to kStamp, so files made by First and Second match on time unless a test
// passes another.
std::string TwoTrees::First(const std::string& relative, const std::string& content, time_t mtime) {
  std::string path = temp.WriteFile("A/" + relative, content);
  SetModifiedTime(path, mtime);
  return path;
}

std::string TwoTrees::Second(const std::string& relative, const std::string& content,
                             time_t mtime) {
  std::string path = temp.WriteFile("B/" + relative, content);
  SetModifiedTime(path, mtime);
  return path;
}

void TwoTrees::Both(const std::string& relative, const std::string& content) {
  First(relative, content);
  Second(relative, content);
}

// The target is stored as given and never resolved, so a link may lead nowhere. The parent folder
// must already exist, since nothing creates it here.
void TwoTrees::Link(const std::string& side, const std::string& relative,
                    const std::string& target) {
  std::string path = temp / (side + "/" + relative);
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
  SetModifiedTime(path, kStamp);
}

// Mode 0644 is still reduced by the process umask.
void TwoTrees::Fifo(const std::string& side, const std::string& relative) {
  std::string path = temp / (side + "/" + relative);
  if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
  SetModifiedTime(path, kStamp);
}

// The tree is built level by level. After the loop, levels is "l1/l2/l3/l4/l5/l6/", and seven
// "extra" files exist in B: one at the top and one per level. WriteFile creates the folders along
// the way.
std::string TwoTrees::SixLevelsWithExtras() {
  std::string levels;
  Second("extra");
  for (char level = '1'; level <= '6'; ++level) {
    levels += {'l', level, '/'};
    Second(levels + "extra");
  }
  return levels;
}

// Polls every 2 ms; the acquire load reads the flag the run clears when it ends. It returns false
// once the deadline has passed while the run still goes.
bool WaitForRun(const VerifyState& state, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (state.running.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Not running as root: body runs as is, since rights already apply.
void AsUnprivileged(const std::function<void()>& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  constexpr uid_t kNobody = 65534;
  // The group must be dropped first, because once the effective user is no longer root the process
  // can no longer change its group.
  if (setegid(kNobody) != 0 || seteuid(kNobody) != 0)
    throw std::runtime_error("cannot drop privileges");
  try {
    body();
  } catch (...) {
    // Restoring goes in the reverse order: the user goes back to root first, so that the group can
    // be set back. If restoring fails, the process aborts rather than leaving later tests running
    // without root.
    if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
    throw;
  }
  if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
}

// setgroups comes first and setresuid last, because after the user change the process has no right
// left to change groups or gids. Setting real, effective and saved ids makes the drop permanent.
// ASSERT_* returns from this function on failure.
void DropRootForGood() {
  if (geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setresgid(kNobody, kNobody, kNobody), 0);
  ASSERT_EQ(setresuid(kNobody, kNobody, kNobody), 0);
  ASSERT_NE(geteuid(), 0u);
}

// An empty value counts as unset. strtoull parses base 10 and gives 0 for text that is not a
// number.
std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Entries starting with '.' are skipped, which leaves out "." and "..". If /proc/self/fd cannot be
// opened, the count is 0 with no correction.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (struct dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    // opendir holds a descriptor of its own while listing, so the count is one too high without
    // this.
    --count;  // the listing's own descriptor
  }
  return count;
}

// The outcome is read before the text, so a shot whose text already shows the end with an earlier
// outcome proves the writer set the outcome late. The base ShowLog fetches the text again on its
// own.
void OutcomeRecordingPort::ShowLog() {
  Outcome outcome = state_.log.outcome();
  std::string text = state_.log.Text();
  RecordingPort::ShowLog();
  std::lock_guard lock(shotsMutex_);
  shots_.push_back({outcome, std::move(text)});
}

std::vector<OutcomeRecordingPort::Shot> OutcomeRecordingPort::Shots() const {
  std::lock_guard lock(shotsMutex_);
  return shots_;
}

void HookPlatform::StartThread(std::function<void()> body) {
  if (startThread)
    startThread(std::move(body));
  else
    Platform::System().StartThread(std::move(body));
}

int HookPlatform::Stat(int folderFd, const char* name, bool followLinks, FileStatus* out) {
  return stat ? stat(folderFd, name, followLinks, out)
              : Platform::System().Stat(folderFd, name, followLinks, out);
}

int HookPlatform::OpenFile(int folderFd, const char* name, int* fd) {
  return openFile ? openFile(folderFd, name, fd) : Platform::System().OpenFile(folderFd, name, fd);
}

// With neither hook set, the real direct open is used unchanged. Otherwise it is composed from
// OpenFile, SetDirectReads and Close on this object, so each installed hook sees its part.
int HookPlatform::OpenFileDirect(int folderFd, const char* name, int* fd) {
  if (!openFile && !setDirectReads) return Platform::System().OpenFileDirect(folderFd, name, fd);
  if (const int err = OpenFile(folderFd, name, fd)) return err;
  if (const int err = SetDirectReads(*fd, true)) {
    // If switching to direct reads fails, the opened descriptor is closed through the close hook
    // and *fd is cleared, so the caller never holds a half-set-up descriptor.
    Close(*fd);
    *fd = -1;
    return err;
  }
  return 0;
}

// Readings are counted per descriptor. The read that brings the count to 2 fails with EIO; the
// first and any third or later read pass through.
SecondReadFails::SecondReadFails(HookPlatform& platform, std::string name)
    : name_(std::move(name)) {
  platform.openFile = [this](int folderFd, const char* name, int* fd) {
    const int err = Platform::System().OpenFile(folderFd, name, fd);
    std::lock_guard lock(mutex_);
    // Only a successful opening whose name string equals name_ exactly is tracked, so the same
    // file reached under another spelling is not counted.
    if (err == 0 && name_ == name) reads_[*fd] = 0;
    return err;
  };
  platform.read = [this](int fd, void* buffer, std::size_t size) -> long {
    {
      std::lock_guard lock(mutex_);
      const auto found = reads_.find(fd);
      if (found != reads_.end() && ++found->second == 2) {
        errno = EIO;
        return -1;
      }
    }
    return Platform::System().Read(fd, buffer, size);
  };
  // The entry is erased before the real close, so a later opening that reuses the descriptor
  // number starts counting from zero.
  platform.close = [this](int fd) {
    {
      std::lock_guard lock(mutex_);
      reads_.erase(fd);
    }
    Platform::System().Close(fd);
  };
}

// The file is found by inode at construction, so openings are matched however the engine names the
// file. Failing to find it only records a test failure.
SizeChangesAfter::SizeChangesAfter(HookPlatform& platform, std::string path, std::int64_t after,
                                   std::int64_t newSize)
    : path_(std::move(path)), after_(after), newSize_(newSize) {
  FileStatus status;
  if (Platform::System().Stat(kCurrentFolder, path_.c_str(), true, &status) != 0)
    ADD_FAILURE() << "no file " << path_;
  inode_ = status.inode;
  platform.openFile = [this](int folderFd, const char* name, int* fd) {
    const int err = Platform::System().OpenFile(folderFd, name, fd);
    FileStatus opened;
    if (err == 0 && Platform::System().StatOpen(*fd, &opened) == 0 && opened.inode == inode_) {
      std::lock_guard lock(mutex_);
      read_[*fd] = 0;
    }
    return err;
  };
  platform.read = [this](int fd, void* buffer, std::size_t size) -> long {
    std::unique_lock lock(mutex_);
    const auto found = read_.find(fd);
    if (found == read_.end()) {
      lock.unlock();
      return Platform::System().Read(fd, buffer, size);
    }
    // A read ends where the change comes, and the change comes before the next read.
    if (found->second >= after_ && !changed_) {
      changed_ = true;
      if (truncate(path_.c_str(), newSize_) != 0) ADD_FAILURE() << "cannot resize " << path_;
    }
    // Caps a read so it ends exactly at `after`. For example, after = 4096 and a read of 65536 at
    // count 0 reads at most 4096; the next read finds 4096 >= after, truncates first and then
    // reads.
    if (found->second < after_)
      size = std::min(size, static_cast<std::size_t>(after_ - found->second));
    const long n = Platform::System().Read(fd, buffer, size);
    if (n > 0) found->second += n;
    return n;
  };
  platform.close = [this](int fd) {
    {
      std::lock_guard lock(mutex_);
      read_.erase(fd);
    }
    Platform::System().Close(fd);
  };
}

bool SizeChangesAfter::Changed() {
  std::lock_guard lock(mutex_);
  return changed_;
}

long HookPlatform::Read(int fd, void* buffer, std::size_t size) {
  return read ? read(fd, buffer, size) : Platform::System().Read(fd, buffer, size);
}

// With a read hook but no readResident hook, this returns -1 with EAGAIN instead of reading, so no
// bytes come from memory past the read hook.
long HookPlatform::ReadResident(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  if (readResident) return readResident(fd, buffer, size, offset);
  if (read) {
    errno = EAGAIN;
    return -1;
  }
  return Platform::System().ReadResident(fd, buffer, size, offset);
}

long HookPlatform::ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  return readAt ? readAt(fd, buffer, size, offset)
                : Platform::System().ReadAt(fd, buffer, size, offset);
}

int HookPlatform::BlockDeviceSize(int fd, std::int64_t* size) {
  return blockDeviceSize ? blockDeviceSize(fd, size) : Platform::System().BlockDeviceSize(fd, size);
}

void HookPlatform::Close(int fd) {
  if (close)
    close(fd);
  else
    Platform::System().Close(fd);
}

int HookPlatform::SetDirectReads(int fd, bool direct) {
  return setDirectReads ? setDirectReads(fd, direct)
                        : Platform::System().SetDirectReads(fd, direct);
}

int HookPlatform::WriteBack(int fd) {
  return writeBack ? writeBack(fd) : Platform::System().WriteBack(fd);
}

int HookPlatform::DropCached(int fd) {
  return dropCached ? dropCached(fd) : Platform::System().DropCached(fd);
}

int HookPlatform::CachedPages(int fd, std::int64_t offset, std::int64_t length,
                              std::uint64_t* resident) {
  return cachedPages ? cachedPages(fd, offset, length, resident)
                     : Platform::System().CachedPages(fd, offset, length, resident);
}

int HookPlatform::MappedResidentPages(int fd, std::int64_t offset, std::int64_t length,
                                      std::uint64_t* resident) {
  return mappedResidentPages ? mappedResidentPages(fd, offset, length, resident)
                             : Platform::System().MappedResidentPages(fd, offset, length, resident);
}

std::string HookPlatform::MountSource(std::uint64_t device) {
  return mountSource ? mountSource(device) : Platform::System().MountSource(device);
}

std::unique_ptr<ReadRing> HookPlatform::OpenReadRing(unsigned entries, int* err) {
  return openReadRing ? openReadRing(entries, err) : Platform::System().OpenReadRing(entries, err);
}

std::string HookPlatform::BlockDeviceFact(std::uint64_t device, const char* name) {
  return blockDeviceFact ? blockDeviceFact(device, name)
                         : Platform::System().BlockDeviceFact(device, name);
}

int HookPlatform::StatOpen(int fd, FileStatus* out) {
  return statOpen ? statOpen(fd, out) : Platform::System().StatOpen(fd, out);
}

MountFacts HookPlatform::MountOf(int fd, std::uint64_t device) {
  return mountOf ? mountOf(fd, device) : Platform::System().MountOf(fd, device);
}

std::string HookPlatform::OpenFilePath(int fd) {
  return openFilePath ? openFilePath(fd) : Platform::System().OpenFilePath(fd);
}

int HookPlatform::ExtentFlags(int fd, std::uint32_t* flags) {
  return extentFlags ? extentFlags(fd, flags) : Platform::System().ExtentFlags(fd, flags);
}

std::vector<std::uint64_t> HookPlatform::BlockDeviceMembers(std::uint64_t device) {
  return blockDeviceMembers ? blockDeviceMembers(device)
                            : Platform::System().BlockDeviceMembers(device);
}

// An unset variable means reads in flight; only the exact value "threads" turns them off.
bool ReadsInFlight() {
  const char* reads = std::getenv("KELVARA_TEST_READS");
  return !reads || std::string_view(reads) != "threads";
}

// Worked values. Unset gives in flight, from the device, from memory. "threads" gives no in
// flight. "cached" gives no device reads, but still from memory. "cached-in-flight" also starts
// with "cached", so it gives neither device reads nor reads from memory.
void UseTestReads(VerifyState& state) {
  const char* reads = std::getenv("KELVARA_TEST_READS");
  const std::string_view way = reads ? reads : "";
  state.readsInFlight = ReadsInFlight();
  state.copyFromDevice = !way.starts_with("cached");
  state.readsFromMemory = way != "cached-in-flight";
}

std::string HookPlatform::FileSystemType(std::uint64_t device) {
  return fileSystemType ? fileSystemType(device) : Platform::System().FileSystemType(device);
}

std::string HookPlatform::FileSystemTypeAt(int folderFd, const char* name) {
  return fileSystemTypeAt ? fileSystemTypeAt(folderFd, name)
                          : Platform::System().FileSystemTypeAt(folderFd, name);
}

int HookPlatform::MapFile(int fd, std::int64_t offset, std::size_t length, const char** address) {
  return mapFile ? mapFile(fd, offset, length, address)
                 : Platform::System().MapFile(fd, offset, length, address);
}

void HookPlatform::UnmapFile(const char* address, std::size_t length) {
  if (unmapFile)
    unmapFile(address, length);
  else
    Platform::System().UnmapFile(address, length);
}

std::int64_t HookPlatform::Nanoseconds() {
  return nanoseconds ? nanoseconds() : Platform::System().Nanoseconds();
}

// arrived_ is set and announced before the thread blocks, so WaitArrived wakes. If Release came
// first, the wait predicate already holds and Arrive returns at once.
void Gate::Arrive() {
  std::unique_lock lock(mutex_);
  arrived_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
}

// Returns false if the thread has not arrived within `seconds`; the predicate guards against
// spurious wakeups.
bool Gate::WaitArrived(double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this] { return arrived_; });
}

void Gate::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The descriptor is closed before the ftruncate result is checked, so it is closed on both paths.
std::string MakeSparseFile(const std::string& path, std::int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  int result = ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  if (result != 0) throw std::runtime_error("ftruncate failed on " + path);
  return path;
}

void SetModifiedTimeNs(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed on " + path);
}

// done is a shared_ptr owned by the detached thread too, so it stays valid after this returns
// false and the caller's frame is gone.
bool FinishesWithin(double seconds, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done, body = std::move(body)] {
    body();
    done->store(true, std::memory_order_release);
  }).detach();
  return WaitUntil([done] { return done->load(std::memory_order_acquire); }, seconds);
}

bool WaitUntil(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// checks lives in this frame and state.recorded points into it. That is sound only because the run
// is always waited for before returning, including the abort path.
std::string FolderRunLog(Platform& platform, const std::string& first, const std::string& second,
                         bool checkData, Outcome* outcome, const RecordedPlatform* recorded,
                         const std::vector<std::string>& exclusions, const NameRules& names,
                         const RecordedPlatform* recordedSecond,
                         std::vector<RecordingPort::Noted>* noted,
                         const std::function<void(VerifyState&)>& configure) {
  VerifyState state;
  RecordingPort port(state);
  state.platform = &platform;
  UseTestReads(state);
  std::optional<RecordChecks> checks;
  if (recorded) {
    checks.emplace(*recorded, recordedSecond);
    state.recorded = &*checks;
  }
  state.excludedNames = exclusions;
  state.names = names;
  state.log.SetLimit(ResultLog::kNoLimit);
  state.mode = Mode::Folder;
  state.checkData = checkData;
  state.folder1 = first;
  state.folder2 = second;
  // configure runs after the defaults above, so it can override any of them.
  if (configure) configure(state);
  std::string log;
  if (StartVerify(state, port) != StartResult::Started) {
    log = "(not started) " + state.log.Text();
  } else if (!WaitForRun(state, 120)) {
    // A run still going after 120 s is asked to abort and waited for again, with WaitForRun's
    // default limit, before its partial log is taken.
    state.abortRequested.store(true);
    WaitForRun(state);
    log = "(did not end) " + state.log.Text();
  } else {
    log = state.log.Text();
    // A front end that keeps nothing writes the blocks as told: they must make the same
    // report, byte for byte.
    if (const std::string told = port.Told(); told != log)
      log = "(told otherwise) " + LineDifference(log, told) + log;
  }
  // The outcome and findings are filled whatever path was taken, including a run that did not
  // start.
  if (outcome) *outcome = state.log.outcome();
  if (noted) *noted = port.Findings();
  return log;
}

// writer.Open returns a nonzero errno value on failure, and nothing is recorded then. RecordTree's
// result is not used; the error reported after recording is Finish's.
int WriteManifest(const std::string& top, const std::string& file,
                  const std::vector<std::string>& exclusions, std::size_t* unreadable) {
  VerifyState state;
  RecordingPort port(state);
  state.log.SetLimit(ResultLog::kNoLimit);
  state.excludedNames = exclusions;
  ManifestWriter writer;
  if (int err = writer.Open(file, ManifestHeader{top, "2026-01-02T03:04:05Z", false, exclusions}))
    return err;
  RecordTree(state, port, top, writer);
  if (unreadable) *unreadable = writer.UnreadableEntries();
  return writer.Finish();
}

// Names come in readdir order, which the file system chooses, and tests must not assume it is
// sorted; a folder that cannot be opened throws.
std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) throw std::runtime_error("cannot list " + folder);
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

// The search restarts one byte past each match, so overlaps count: "aaa" holds "aa" twice.
std::size_t CountOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

namespace {

// The lines of `text` without their CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline has already removed the '\n'; a trailing '\r' is dropped too, so CR LF and LF
    // reports compare equal. A final line break yields no empty last line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string LineDifference(const std::string& first, const std::string& second) {
  const std::vector<std::string> e = Lines(first), r = Lines(second);
  // Longest common subsequence, from the ends.
  std::vector<std::vector<int>> common(e.size() + 1, std::vector<int>(r.size() + 1, 0));
  // common[i][j] is the length of the longest common subsequence of e[i..] and r[j..]; the extra
  // row and column of zeros cover the empty suffixes.
  for (std::size_t i = e.size(); i-- > 0;)
    for (std::size_t j = r.size(); j-- > 0;)
      common[i][j] =
          e[i] == r[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::string out;
  std::size_t i = 0, j = 0;
  while (i < e.size() || j < r.size()) {
    if (i < e.size() && j < r.size() && e[i] == r[j]) {
      out += "  " + e[i++] + "\n";
      ++j;
    } else if (j == r.size() || (i < e.size() && common[i + 1][j] >= common[i][j + 1])) {
      out += "- " + e[i++] + "\n";
    } else {
      out += "+ " + r[j++] + "\n";
    }
  }
  return out;
}

}  // namespace kelvara::test
