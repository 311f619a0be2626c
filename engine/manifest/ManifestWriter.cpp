// The manifest's lines, written beside its name and renamed into place.
#include "manifest/ManifestWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>

#include "report/JsonText.h"

namespace kelvara {
namespace {

constexpr std::size_t kFlushAt = 1024 * 1024;

void AppendNumber(std::string& out, std::string_view key, std::int64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

void AppendText(std::string& out, std::string_view key, std::string_view text) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, text);
}

// What a restore needs of the entry (ManifestFormat.h).
void AppendMetadata(std::string& out, const RecordedEntry& entry) {
  AppendNumber(out, "mode", entry.permissions);
  AppendNumber(out, "uid", entry.owner);
  AppendNumber(out, "gid", entry.group);
  if (entry.attributesError) {
    AppendNumber(out, "xattr_error", entry.attributesError);
  } else {
    std::string text, encoded;
    for (const auto& [name, value] : entry.attributes) {
      const bool utf8 = IsUtf8(name) && IsUtf8(value);
      std::string& list = utf8 ? text : encoded;
      for (const std::string& part : {name, value}) {
        list += list.empty() ? "[" : ",";
        AppendJsonString(list, utf8 ? part : Base64(part));
      }
    }
    if (!text.empty()) out += ",\"xattr\":" + text + "]";
    if (!encoded.empty()) out += ",\"xattr_base64\":" + encoded + "]";
  }
  if (entry.linkGroup != RecordedEntry::kNone) {
    AppendNumber(out, "links", entry.links);
    AppendNumber(out, "link_group", entry.linkGroup);
  }
}

std::string FolderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::string UtcTimeNow() {
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  char text[32] = "";
  if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

ManifestWriter::ManifestWriter(UnreadableCall unreadable, Platform& platform)
    : onUnreadable_(std::move(unreadable)), platform_(platform) {}

ManifestWriter::~ManifestWriter() {
  Abandon();
}

int ManifestWriter::Open(const std::string& file, const ManifestHeader& header) {
  ManifestTarget target;
  if (const int err = FindManifestTarget(file, platform_, &target)) return err;
  return Open(target, header);
}

int ManifestWriter::OpenStream(int fd, const ManifestHeader& header) {
  if (fd < 0) return EBADF;
  fd_ = fd;
  straight_ = true;
  Begin(header);
  return 0;
}

int ManifestWriter::Open(const ManifestTarget& target, const ManifestHeader& header) {
  if (target.kind == ManifestTarget::Kind::Folder) return EISDIR;
  if (target.kind == ManifestTarget::Kind::Stream) {
    // A file reached only through a descriptor's link is emptied, and put on its disk.
    const bool regular = target.status.IsRegular();
    int fd = -1;
    if (const int err = platform_.OpenToWrite(target.path, regular, &fd)) return err;
    syncStream_ = regular;
    return OpenStream(fd, header);
  }
  const std::string& file = target.path;
  file_ = file;
  // Beside the manifest's name, with as much of it as leaves room for the suffix within
  // the longest name a folder holds, so that the temporary name fits whenever FILE does.
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  constexpr std::size_t kLongestName = 255;
  const std::size_t slash = file.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem =
      file.substr(0, base + std::min(file.size() - base, kLongestName - kSuffix.size())) +
      std::string(kSuffix.substr(0, kSuffix.size() - 6));
  // A name that nobody else is making: made only where nothing is (the platform's
  // CreateNewFile fails on any name taken), with the rights that the process's mask gives
  // any new file.
  std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(getpid()));
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int err = EEXIST;
  std::string name;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    name = stem;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
    err = platform_.CreateNewFile(name, &fd_);
  }
  if (err) {
    fd_ = -1;
    return err;
  }
  temporary_ = name;
  Begin(header);
  return 0;
}

void ManifestWriter::Begin(const ManifestHeader& header) {
  std::string line = "{\"format\":";
  AppendJsonString(line, kManifestFormat);
  AppendNumber(line, "version", kManifestVersion);
  AppendJsonBytes(line, "root", header.root);
  AppendText(line, "created", header.created);
  line += ",\"one_file_system\":";
  line += header.oneFileSystem ? "true" : "false";
  line += ",\"exclude\":[";
  std::string encoded;  // patterns that are not UTF-8, which a JSON string cannot say
  for (const std::string& pattern : header.exclusions) {
    std::string& list = IsUtf8(pattern) ? line : encoded;
    if (!list.empty() && list.back() != '[') list += ',';
    AppendJsonString(list, IsUtf8(pattern) ? pattern : Base64(pattern));
  }
  if (!encoded.empty()) line += "],\"exclude_base64\":[" + encoded;
  line += "]}\n";
  Add(line);
}

void ManifestWriter::Add(const std::string& line) {
  hash_.Update(line.data(), line.size());
  buffer_ += line;
  if (buffer_.size() >= kFlushAt) Flush();
}

void ManifestWriter::Flush() {
  std::size_t written = 0;
  while (written < buffer_.size() && !writeError_) {
    const long n = platform_.Write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) writeError_ = n < 0 ? errno : EIO;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void ManifestWriter::Entry(std::string_view path, const RecordedEntry& entry,
                           std::string_view fileSystem, std::string_view linkTarget, int up) {
  std::string line = "{";
  const std::size_t slash = path.rfind('/');
  AppendJsonBytes(line, "name", slash == std::string_view::npos ? path : path.substr(slash + 1));
  AppendNumber(
      line, "depth",
      path.empty() ? 0 : 1 + static_cast<std::int64_t>(std::count(path.begin(), path.end(), '/')));
  AppendText(line, "kind", kManifestKinds[static_cast<int>(entry.kind)]);
  if (entry.fault == RecordedEntry::Fault::Status) {
    AppendText(line, "error", kManifestFaults[static_cast<int>(entry.fault)]);
    line += "}\n";
    Add(line);
    ++entries_;
    return;
  }
  AppendNumber(line, "size", entry.size);
  AppendNumber(line, "mtime", entry.mtime);
  AppendNumber(line, "mtime_ns", entry.mtimeNanoseconds);
  switch (entry.kind) {
    case RecordedEntry::Kind::Folder:
      AppendNumber(line, "device", entry.fileSystem);
      if (up >= 0) AppendNumber(line, "up", up);
      break;
    case RecordedEntry::Kind::File:
      if (entry.fault == RecordedEntry::Fault::None)
        AppendText(line, "sha256", ToHex(entry.digest));
      break;
    case RecordedEntry::Kind::CharDevice:
    case RecordedEntry::Kind::BlockDevice:
      AppendNumber(line, "rdev", static_cast<std::int64_t>(entry.specialDevice));
      break;
    case RecordedEntry::Kind::Link:
      AppendJsonBytes(line, "target", linkTarget);
      break;
    default:
      break;
  }
  AppendMetadata(line, entry);
  if (entry.throughLink) AppendJsonBytes(line, "link_target", entry.linkTarget);
  // The first entry on a file system names its type, even one that could not be learnt
  // (""), so that the reader finds every file system numbered before it is used.
  if (entry.fileSystem == fileSystems_ &&
      (entry.kind == RecordedEntry::Kind::Folder || path.empty())) {
    AppendText(line, "fs", fileSystem);
    ++fileSystems_;
  }
  if (entry.fault != RecordedEntry::Fault::None)
    AppendText(line, "error", kManifestFaults[static_cast<int>(entry.fault)]);
  line += "}\n";
  Add(line);
  ++entries_;
}

void ManifestWriter::Unreadable(const std::string& path, RecordedEntry::Fault fault, int error) {
  ++unreadable_;
  if (onUnreadable_) onUnreadable_(path, fault, error);
}

int ManifestWriter::Finish() {
  if (fd_ < 0) return EBADF;
  // The last line is not part of its own checksum.
  buffer_ += "{\"entries\":" + std::to_string(entries_) + ",\"sha256\":";
  AppendJsonString(buffer_, ToHex(hash_.Final()));
  buffer_ += "}\n";
  Flush();
  if (!writeError_ && (!straight_ || syncStream_)) writeError_ = platform_.Sync(fd_);
  if (const int err = platform_.CloseWritten(fd_); err && !writeError_) writeError_ = err;
  fd_ = -1;
  if (writeError_ || straight_) return writeError_;
  if (const int err = platform_.Rename(temporary_, file_)) return err;
  temporary_.clear();
  // The new name is on the disk once its folder is; the manifest is whole under its name
  // either way, so a folder that cannot be synced fails nothing.
  platform_.SyncFolder(FolderOf(file_));
  return 0;
}

void ManifestWriter::Abandon() {
  if (fd_ >= 0) platform_.CloseWritten(fd_);
  fd_ = -1;
  if (!temporary_.empty()) platform_.Remove(temporary_);
  temporary_.clear();
}

void ManifestWriter::AddOwnFiles(
    const std::string& file, std::vector<std::pair<std::uint64_t, std::uint64_t>>* files) const {
  for (const std::string& name : {temporary_, file}) {
    FileStatus own;
    if (!name.empty() && platform_.Stat(kCurrentFolder, name.c_str(), true, &own) == 0)
      files->emplace_back(own.device, own.inode);
  }
}

}  // namespace kelvara
