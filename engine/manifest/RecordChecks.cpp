// The data check of a pair whose first file a manifest recorded.
#include "manifest/RecordChecks.h"

#include <algorithm>

#include "checks/ChunkChecks.h"
#include "report/VerifyState.h"

namespace kelvara {
namespace {

// Whether the open regular file `fd` of the copy, of the recorded size, holds the recorded
// contents: its SHA-256 is the recorded one. A stop counts as the same; what else it finds
// goes into *difference (other contents: kNotPlaced).
bool SameAsRecorded(VerifyState& state, const RecordedEntry& recorded, int fd,
                    const FileStatus& status, DataBuffers& buffers, DataDifference* difference) {
  const CopyRead way = ReadyCopy(state, fd, &status);
  std::int64_t bytes = 0;
  Sha256Digest digest;
  switch (HashFile(state, fd, status.size, way, buffers, &bytes, &digest)) {
    case HashEnd::Stopped:
      return true;
    case HashEnd::Whole:
      // Ends that differ from the status mean a file changed since it was opened.
      if (bytes != status.size) {
        difference->changed = true;
        difference->at = std::min(bytes, status.size);
        return false;
      }
      if (digest == recorded.digest) return true;
      difference->at = kNotPlaced;
      return false;
    case HashEnd::ReadFailed:
      difference->unreadable = 2;
      return false;  // a read error is never a match
  }
  return false;
}

// One side of a pair as its record describes it: its status as the platform serves it, and
// what kind of data it holds. False for a side that would not have opened: one whose
// contents or status could not be read when recorded, or a folder.
bool RecordedSide(Platform& platform, const RecordedEntry& recorded, const FileRef& file,
                  FileSide* side) {
  if (recorded.fault != RecordedEntry::Fault::None) return false;
  // Through a link, as the record was made; a link that led nowhere is itself.
  if (platform.Stat(file.folderFd, file.name, recorded.kind != RecordedEntry::Kind::Link,
                    &side->status) != 0)
    return false;
  switch (recorded.kind) {
    case RecordedEntry::Kind::File:
      side->kind = FileSide::Regular;
      return true;
    case RecordedEntry::Kind::Link:
      side->kind = FileSide::LinkToNowhere;
      side->linkTarget = recorded.linkTarget;
      return true;
    case RecordedEntry::Kind::Folder:
      return false;  // no file: never a match
    default:
      side->kind = FileSide::Special;
      return true;
  }
}

}  // namespace

bool RecordChecks::CompareData(VerifyState& state, const FileRef& first, const FileRef& second,
                               DataBuffers& buffers, DataDifference* difference, bool* same) const {
  RecordedEntry recorded;
  if (!first_.Find(first.folderFd, first.name, &recorded)) return false;
  // As CompareFileData, with the recorded contents' checksum in place of the first file's
  // bytes, and, when the second is recorded too, in place of the second's.
  Platform& platform = *state.platform;
  FileSide side1(platform), side2(platform);
  *same = false;
  // A file that could not be read when recorded is that side's failure, as it was then.
  if (!RecordedSide(platform, recorded, first, &side1)) {
    if (recorded.fault != RecordedEntry::Fault::None) difference->unreadable = 1;
    return true;
  }
  RecordedEntry other;
  const bool otherRecorded = second_ && second_->Find(second.folderFd, second.name, &other);
  if (otherRecorded ? !RecordedSide(platform, other, second, &side2)
                    : OpenSide(platform, second, &side2) != 0) {
    if (!otherRecorded || other.fault != RecordedEntry::Fault::None) difference->unreadable = 2;
    return true;
  }
  if (const std::optional<bool> alike = SameUnlessRegular(side1, side2)) {
    *same = *alike;
    return true;
  }
  const std::int64_t size2 = otherRecorded ? other.size : side2.status.size;
  *same = true;
  if (recorded.size != size2) {
    difference->changed = true;  // the status check's business, or news
    difference->at = std::min(recorded.size, size2);
    return true;
  }
  if (!otherRecorded) {
    *same = SameAsRecorded(state, recorded, side2.fd.Get(), side2.status, buffers, difference);
    return true;
  }
  // Both checksums stand for the bytes that a comparison would have read.
  AddTo(state.bytesCompared, static_cast<double>(size2));
  if (recorded.digest == other.digest) return true;
  difference->at = kNotPlaced;
  *same = false;
  return true;
}

QuickData RecordChecks::CompareListedData(VerifyState& state, const FileRef& first,
                                          const FileRef& second, DataBuffers& buffers,
                                          DataDifference* difference) const {
  // A small file recorded with its contents, whose copy the listing calls regular too.
  RecordedEntry recorded;
  if (!first_.Find(first.folderFd, first.name, &recorded) ||
      recorded.kind != RecordedEntry::Kind::File || recorded.fault != RecordedEntry::Fault::None ||
      recorded.size > static_cast<std::int64_t>(DataBuffers::kChunk))
    return QuickData::Undecided;
  Platform& platform = *state.platform;
  PlatformFd fd(platform);
  FileStatus status;
  if (platform.OpenFile(second.folderFd, second.name, fd.Out()) != 0 ||
      platform.StatOpen(fd.Get(), &status) != 0 || !status.IsRegular())
    return QuickData::Undecided;
  // Another size is the status check's business.
  if (status.size != recorded.size) {
    difference->changed = true;
    difference->at = std::min(status.size, recorded.size);
    return QuickData::Same;
  }
  return SameAsRecorded(state, recorded, fd.Get(), status, buffers, difference) ? QuickData::Same
                                                                                : QuickData::Differ;
}

bool RecordChecks::RecordsNoMetadata(int tree) const {
  const RecordedPlatform* record = tree == 0 ? &first_ : second_;
  return record && !record->RecordsMetadata();
}

}  // namespace kelvara
