// The data check's way to a record: in a run against a manifest, the first side's files are
// checksums, not bytes. The checks ask through this interface and the manifest's side
// answers (RecordChecks.h), so that no check needs to know how a record is read.
#pragma once

#include <cstdint>

#include "checks/FileChecks.h"

namespace kelvara {

class RecordedData {
 public:
  virtual ~RecordedData() = default;

  // The data check of a pair whose first file is recorded, as CompareFileData answers it,
  // in *same; false, having done nothing, when `first` is no recorded entry. Worker thread
  // or the batch's helper.
  virtual bool CompareData(VerifyState& state, const FileRef& first, const FileRef& second,
                           DataBuffers& buffers, DataDifference* difference, bool* same) const = 0;
  // As CompareListedFileData, for a pair whose first file may be recorded: Undecided
  // unless it is a small file recorded with its contents and the copy is a regular file.
  virtual QuickData CompareListedData(VerifyState& state, const FileRef& first,
                                      const FileRef& second, DataBuffers& buffers,
                                      DataDifference* difference) const = 0;
  // Whether the tree `tree` (0: the first path) is a record that holds no metadata (a
  // manifest of a version before 3), so that a check with --metadata compares none of it.
  virtual bool RecordsNoMetadata(int tree) const = 0;
};

}  // namespace kelvara
