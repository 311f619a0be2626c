// The data check against a record: a recorded file's checksum stands for its bytes, and,
// when two records are compared, both checksums stand for theirs.
#pragma once

#include "checks/RecordedData.h"
#include "manifest/RecordedPlatform.h"

namespace kelvara {

class RecordChecks final : public RecordedData {
 public:
  // `first` serves the recorded tree of the first path; `second`, when two records are
  // compared, the one of the second path. Both must outlive the checks.
  explicit RecordChecks(const RecordedPlatform& first, const RecordedPlatform* second = nullptr)
      : first_(first), second_(second) {}

  bool CompareData(VerifyState& state, const FileRef& first, const FileRef& second,
                   DataBuffers& buffers, DataDifference* difference, bool* same) const override;
  QuickData CompareListedData(VerifyState& state, const FileRef& first, const FileRef& second,
                              DataBuffers& buffers, DataDifference* difference) const override;
  bool RecordsNoMetadata(int tree) const override;

 private:
  const RecordedPlatform& first_;
  const RecordedPlatform* second_;
};

}  // namespace kelvara
