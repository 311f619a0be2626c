// Writing a manifest: the record pass's entries as the lines of the manifest format
// (ManifestFormat.h), into a temporary file beside the manifest's name (or where a link of
// that name leads, ManifestTarget.h) that takes that name only once it is whole and on its
// disk. A stop, a failed write or a crash never leaves a part of a manifest under the name;
// an older manifest there stays as it was. A pipe, a terminal or a device is written
// straight into: what a stop leaves there ends without the last line, which the reader
// refuses as cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "manifest/ManifestFormat.h"
#include "manifest/ManifestTarget.h"
#include "manifest/RecordPass.h"
#include "system/Platform.h"
#include "system/Sha256.h"

namespace kelvara {

// The present time as a manifest's header records it (ManifestHeader::created).
std::string UtcTimeNow();

class ManifestWriter final : public RecordSink {
 public:
  // Told of every entry recorded as unreadable, with its path relative to the top.
  using UnreadableCall =
      std::function<void(const std::string& path, RecordedEntry::Fault fault, int error)>;

  // Writes through `platform`, which must outlive the writer.
  explicit ManifestWriter(UnreadableCall unreadable = {}, Platform& platform = Platform::System());
  // Removes the temporary file unless Finish renamed it.
  ~ManifestWriter() override;
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;

  // Creates the temporary file beside `target.path` (New, Regular) or opens the stream
  // (Stream), and writes the first line. Returns 0 or an errno value (EISDIR for a folder).
  int Open(const ManifestTarget& target, const ManifestHeader& header);
  // The same for what `file` leads to (FindManifestTarget).
  int Open(const std::string& file, const ManifestHeader& header);
  // Writes straight into the open descriptor `fd`, which the writer takes (standard output).
  int OpenStream(int fd, const ManifestHeader& header);
  void Entry(std::string_view path, const RecordedEntry& entry, std::string_view fileSystem,
             std::string_view linkTarget, int up) override;
  void Unreadable(const std::string& path, RecordedEntry::Fault fault, int error) override;
  // Writes the last line, puts the file on its disk and gives it the manifest's name.
  // Returns 0 or an errno value (the first failed write's, if one failed).
  int Finish();
  // Removes the temporary file, if any is left. Once the worker has ended.
  void Abandon();
  // Whether the manifest goes straight into a stream, with no temporary file.
  bool Straight() const { return straight_; }

  // Adds to `files` the manifest being written and what `file` (the name it takes) leads to
  // now, by device and inode: a recording of a tree that holds them passes over both
  // (RunOptions::passedOverFiles). After Open.
  void AddOwnFiles(const std::string& file,
                   std::vector<std::pair<std::uint64_t, std::uint64_t>>* files) const;

  const std::string& TemporaryPath() const { return temporary_; }
  std::size_t Entries() const { return entries_; }
  std::size_t UnreadableEntries() const { return unreadable_; }

 private:
  // Writes the buffered lines to the file.
  void Flush();
  // Buffers a line, counting it into the checksum.
  void Add(const std::string& line);
  // Writes the first line.
  void Begin(const ManifestHeader& header);

  UnreadableCall onUnreadable_;
  Platform& platform_;
  std::string file_, temporary_;
  int fd_ = -1;
  bool straight_ = false, syncStream_ = false;
  int writeError_ = 0;
  std::string buffer_;
  Sha256 hash_;
  std::size_t entries_ = 0, unreadable_ = 0;
  std::uint32_t fileSystems_ = 0;  // the file systems named so far
};

}  // namespace kelvara
