// Tools > Verify Against a Record...: the second path checked against a manifest in the main
// window, as kelvara-verify --manifest checks it. The recorded tree stands as the first path,
// at the manifest's own path, walked as it was when recorded; the names its record passes
// over and its one-file-system rule hold for the second path too; with Check Data the second
// path's contents are compared with the recorded checksums. The window's own first path and
// options come back once the run is over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "manifest/ManifestFormat.h"
#include "manifest/RecordChecks.h"
#include "manifest/RecordedPlatform.h"
#include "manifest/RecordedTree.h"

namespace kelvara {
struct VerifyState;
}

namespace kelvara::ui {

class RecordRun {
 public:
  RecordRun() = default;
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;

  // Reads the manifest `file` (bytes) for a run of `state`'s mode against its second path;
  // returns why it cannot be used, as a sentence, or an empty text. Window thread.
  QString Read(const std::string& file, const VerifyState& state);
  // The line that opens the run's report in the status box: the record and what it records.
  QString Line() const;
  // Sets `state` for the run, keeping what it changes. After a Read that took the manifest.
  void Apply(VerifyState& state);
  // Gives `state` back what Apply changed, once its run is over.
  void Restore(VerifyState& state) const;

 private:
  std::string file_;
  RecordedTree tree_;
  ManifestHeader header_;
  std::optional<RecordedPlatform> platform_;
  std::optional<RecordChecks> checks_;

  // What Apply changed.
  struct Kept {
    std::string first;
    Platform* platform = nullptr;
    const RecordedData* recorded = nullptr;
    std::vector<std::string> excludedNames;
    bool oneFileSystem = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> passedOverFiles;
  } kept_;
};

}  // namespace kelvara::ui
