// The lines of the JSON Lines report.
#include "report/JsonReport.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <tuple>

#include "report/ExitStatus.h"

namespace kelvara {
namespace {

// Indexed by FindingKind's value, so this order must follow the enum's; the assertion below ties
// the count to FindingCounts' size.
constexpr std::string_view kKindNames[] = {"missing", "extra", "size", "time",
                                           "data",    "error", "kind", "metadata"};
// The one count the summary leaves out, when the run did not compare metadata.
constexpr std::size_t kMetadataKind = static_cast<std::size_t>(FindingKind::Metadata);
static_assert(std::size(kKindNames) == std::tuple_size_v<FindingCounts>);

// Any status other than these four named ones, kExitNotFinished included, reads "not_finished".
std::string_view VerdictOf(int exitStatus) {
  switch (exitStatus) {
    case kExitMatch:
      return "match";
    case kExitDifferences:
      return "differences";
    case kExitNotCompared:
      return "not_compared";
    case kExitNotProven:
      return "not_proven";
    default:
      return "not_finished";
  }
}

}  // namespace

// One finding as a JSON object and a newline. Optional fields are written only when they carry
// something, so a reader takes an absent one as false or zero. The entry is "folder" before
// "link", and "file" otherwise.
std::string JsonFindingLine(const Finding& finding) {
  std::string line = "{\"kind\":";
  AppendJsonString(line, kKindNames[static_cast<int>(finding.kind)]);
  line += ",\"entry\":";
  AppendJsonString(line, finding.folder ? "folder" : finding.link ? "link" : "file");
  AppendJsonBytes(line, "path", finding.path);
  // kNotCompared (-1) and kNotPlaced (-2) are both negative, so neither writes an offset.
  if (finding.kind == FindingKind::Data && finding.firstDifference >= 0)
    line += ",\"offset\":" + std::to_string(finding.firstDifference);
  // Kept for a checksum comparison (kNotPlaced), dropped when the contents were not compared at
  // all.
  if (finding.kind == FindingKind::Data && finding.firstDifference != kNotCompared &&
      finding.sameStatus)
    line += ",\"same_status\":true";
  if (finding.changedDuringRun) line += ",\"changed_during_run\":true";
  // `sameNameAs` is written whenever a name match is set; "merged_into" repeats the same name.
  if (finding.nameMatch != NameMatch::None) {
    AppendJsonBytes(line, "same_name_as", finding.sameNameAs);
    line += ",\"name_differs_in\":";
    AppendJsonString(line, finding.nameMatch == NameMatch::UnicodeForm ? "unicode_form" : "case");
    if (finding.secondFoldsCase) line += ",\"case_insensitive_folder\":true";
    if (finding.merged) AppendJsonBytes(line, "merged_into", finding.sameNameAs);
  }
  if (finding.kind == FindingKind::Time && finding.timeShiftHours != 0)
    line += ",\"time_shift_hours\":" + std::to_string(finding.timeShiftHours);
  if (finding.differs) {
    // The attributes that differ, each named once, and each side's values.
    line += ",\"differs\":[";
    // The names in first-seen order, each once: the test looks for the quoted name in the JSON
    // built so far, so two "xattr" differences list "xattr" once.
    std::string names;
    for (const AttributeDifference& difference : *finding.differs)
      if (names.find("\"" + difference.attribute + "\"") == std::string::npos) {
        if (!names.empty()) names += ',';
        AppendJsonString(names, difference.attribute);
      }
    line += names + "],\"values\":[";
    bool firstValue = true;
    // Unlike the names, every difference gets its own object, with "name" only where it has one.
    for (const AttributeDifference& difference : *finding.differs) {
      line += firstValue ? "{\"attribute\":" : ",{\"attribute\":";
      firstValue = false;
      AppendJsonString(line, difference.attribute);
      if (!difference.name.empty()) AppendJsonBytes(line, "name", difference.name);
      AppendJsonBytes(line, "path1", difference.first);
      AppendJsonBytes(line, "path2", difference.second);
      line += '}';
    }
    line += ']';
  }
  line += "}\n";
  return line;
}

std::string JsonSummaryLine(const FindingCounts& counts, const RunCounts& run,
                            const DeviceReadFigures& deviceReads, int exitStatus) {
  std::string line = "{\"verdict\":";
  AppendJsonString(line, VerdictOf(exitStatus));
  line += ",\"counts\":{";
  // The comma test `kind > 0` holds because kind 0 is never the skipped one.
  for (std::size_t kind = 0; kind < counts.size(); ++kind) {
    if (kind == kMetadataKind && !run.metadata) continue;
    if (kind > 0) line += ',';
    AppendJsonString(line, kKindNames[kind]);
    line += ':' + std::to_string(counts[kind]);
  }
  line += "},\"files_compared\":" + std::to_string(run.files) +
          ",\"folders_compared\":" + std::to_string(run.folders) +
          ",\"folders_not_compared\":{\"path1\":" + std::to_string(run.foldersNotCompared[0]) +
          ",\"path2\":" + std::to_string(run.foldersNotCompared[1]) + "}" +
          ",\"bytes_compared\":" + std::to_string(static_cast<std::uint64_t>(run.bytesCompared));
  line += ",\"device_reads\":{\"proven\":" + std::to_string(deviceReads.proven) +
          ",\"unproven\":" + std::to_string(deviceReads.UnprovenTotal()) +
          ",\"memory\":" + std::to_string(deviceReads.memory) + ",\"unproven_reasons\":{";
  // Every reason is listed, those with a count of zero included.
  for (std::size_t reason = 0; reason < kUnprovenReasons; ++reason) {
    if (reason > 0) line += ',';
    AppendJsonString(line, UnprovenName(static_cast<Unproven>(reason)));
    line += ':' + std::to_string(deviceReads.unproven[reason]);
  }
  line += "}},\"read_engine\":";
  AppendJsonString(line, deviceReads.readsInFlight ? "io_uring" : "threads");
  if (run.metadata) {
    // By path, the mounts whose entries' metadata was not compared, and what of it.
    line += ",\"not_compared\":{";
    bool anyPath = false;
    // path1, then path2; a path with no such mounts is left out, `anyPath` puts commas only
    // between those written, and with none at all the object is empty.
    for (int path : {0, 1}) {
      std::string mounts;
      for (const RunCounts::NotCompared& mount : run.metadataNotCompared) {
        if (mount.path != path) continue;
        mounts += mounts.empty() ? "{\"file_system\":" : ",{\"file_system\":";
        AppendJsonString(mounts, mount.type);
        mounts += ",\"attributes\":[";
        for (std::size_t i = 0; i < mount.attributes.size(); ++i) {
          if (i) mounts += ',';
          AppendJsonString(mounts, mount.attributes[i]);
        }
        mounts += "]}";
      }
      if (mounts.empty()) continue;
      line += std::string(anyPath ? "," : "") + (path == 0 ? "\"path1\":[" : "\"path2\":[") +
              mounts + "]";
      anyPath = true;
    }
    line += '}';
  }
  // The number behind the verdict word written first.
  line += ",\"exit_status\":" + std::to_string(exitStatus) + "}\n";
  return line;
}

}  // namespace kelvara
