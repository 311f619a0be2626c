// Running one verification from the command line and turning its end into an exit status.
#include "VerifyCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "Progress.h"
#include "StopSignals.h"
#include "TerminalEscape.h"
#include "TerminalPort.h"
#include "WorkerRun.h"
#include "manifest/ManifestReader.h"
#include "manifest/RecordChecks.h"
#include "manifest/RecordedPlatform.h"
#include "report/ExitStatus.h"
#include "report/Finding.h"
#include "report/JsonReport.h"
#include "report/ResultLog.h"
#include "report/VerifyState.h"
#include "run/VerifyRun.h"

namespace kelvara::cli {
namespace {

bool IsFolder(const std::string& path) {
  FileStatus status;
  return Platform::System().Stat(kCurrentFolder, path.c_str(), true, &status) == 0 &&
         status.IsFolder();
}

void FillState(const Options& options, VerifyState& state) {
  const std::string& first = options.paths[0];
  const std::string& second = options.paths[1];
  bool folder = options.mode == Mode::Folder || (options.mode == Mode::Auto && IsFolder(first));
  state.mode = folder ? kelvara::Mode::Folder : kelvara::Mode::SingleFile;
  state.checkData = options.checkData;
  state.copyFromDevice = !options.cached;
  (folder ? state.folder1 : state.file1) = first;
  (folder ? state.folder2 : state.file2) = second;
  state.log.SetLimit(options.limit.value_or(ResultLog::kNoLimit));
  // Each block is written as it comes and forgotten: the log only counts toward its limit.
  state.log.KeepText(false);
  state.excludedNames = options.exclusions;
  state.oneFileSystem = options.oneFileSystem;
  state.compareMetadata = options.metadata;
  state.noDereference = options.noDereference;
  state.modifiedTimes.SetWindow(options.modifyWindow.value_or(TimeRule::kAutomatic));
  state.modifiedTimes.SetShifts(options.timeShifts);
  state.names.unicodeForms = options.unicodeNames;
  state.names.ignoreCase = options.ignoreCase;
}

// What the run has done so far, from the engine's counters and the findings noted.
RunCounts CountsOf(const VerifyState& state, const TerminalPort& port) {
  RunCounts counts;
  counts.files = state.filesCompared.load();
  counts.folders = state.foldersCompared.load();
  for (int path : {0, 1}) counts.foldersNotCompared[path] = state.foldersNotCompared[path].load();
  const FindingCounts findings = port.Counts();
  for (std::size_t kind = 0; kind < findings.size(); ++kind)
    (kind == static_cast<std::size_t>(FindingKind::Error) ? counts.errors : counts.differences) +=
        findings[kind];
  counts.metadata = state.compareMetadata || state.noDereference;
  counts.bytesCompared = state.bytesCompared.load();
  const double total = state.bytesTotal.load();
  // A first file that grew since its size was taken leaves no total to go by.
  if (counts.bytesCompared <= total)
    counts.bytesTotal = total;
  else
    counts.bytesTotal.reset();
  return counts;
}

// Waits for the worker to end, ticking the progress display. The first stop signal is the
// Stop command; a second, or a worker that does not end soon after, ends the process at
// once, with the --json verdict line written first. Returns whether a stop signal came.
bool WaitForRun(VerifyState& state, TerminalPort& port, Progress& progress) {
  const bool stopped = WaitForWorker(
      state.running,
      [&] {
        progress.Update(CountsOf(state, port), port.Stage() == RunStage::Data
                                                   ? Progress::Stage::Data
                                                   : Progress::Stage::Walk);
      },
      [&] { StopVerify(state, port); },
      [&] {
        progress.Erase();
        port.ShowLog();
        port.WriteSummary(CountsOf(state, port), kExitNotFinished);
      });
  progress.Erase();
  port.ShowLog();  // whatever the last writer may have left
  return stopped;
}

// The status of a run that got past its pre-flight checks.
int StatusOfRun(VerifyState& state, const TerminalPort& port, bool stopped) {
  if (port.OutputFailed() || stopped || state.log.Full()) return kExitNotFinished;
  return StatusOfOutcome(state.log.outcome());
}

// The report's text after the start line, on one line: why a run was refused.
std::string Refusal(const TerminalPort& port) {
  std::string text = port.EarlyText();
  text.erase(0, text.find('\n') + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Says once, at the end, which files of PATH2 were not proven read from their drive,
// mount by mount, and how many lie on a file system in memory, which has no drive.
void WarnOfUnprovenReads(VerifyState& state) {
  if (!state.copyFromDevice) return;
  for (const UnprovenMount& mount : state.fileSystems.UnprovenMounts()) {
    const UnprovenAdvice advice = AdviceFor(mount.reason);
    std::fprintf(stderr,
                 "kelvara-verify: %llu file%s of PATH2 on %s %s not proven read from the drive "
                 "(%s): %s; %s\n",
                 static_cast<unsigned long long>(mount.files), mount.files == 1 ? "" : "s",
                 mount.mountPoint.empty() ? "an unmounted file system"
                                          : ShownOnStderr(mount.mountPoint).c_str(),
                 mount.files == 1 ? "was" : "were", std::string(UnprovenName(mount.reason)).c_str(),
                 advice.why, advice.whatToDo);
  }
  const std::uint64_t memory = state.deviceReads.memory.load();
  if (memory == 0) return;
  std::fprintf(stderr,
               "kelvara-verify: %llu file%s of PATH2 could only be read through the page "
               "cache (a file system in memory, with no drive below): what was compared is "
               "what memory holds\n",
               static_cast<unsigned long long>(memory), memory == 1 ? "" : "s");
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The closing line for each path that holds entries that were not compared, which is why
// the run is not green though nothing else may have been found.
void SayNotCompared(const RunCounts& counts) {
  for (int path : {0, 1}) {
    const std::uint64_t folders = counts.foldersNotCompared[path];
    if (folders == 0) continue;
    std::fprintf(stderr,
                 "kelvara-verify: %s of PATH%d %s entries that were not compared: the folder "
                 "against %s lies on a file system that is not walked (a kernel's own, or "
                 "another with --one-file-system)\n",
                 Plural(folders, "folder", "folders").c_str(), path + 1,
                 folders == 1 ? "holds" : "hold", folders == 1 ? "it" : "each");
  }
}

// The closing line for each mount and attribute whose metadata was not compared.
void SayMetadataNotCompared(const RunCounts& counts) {
  for (const RunCounts::NotCompared& mount : counts.metadataNotCompared)
    for (const std::string& attribute : mount.attributes)
      if (attribute == "metadata")
        std::fprintf(stderr,
                     "kelvara-verify: metadata not compared: PATH%d is a manifest of a version "
                     "before 3, which records none\n",
                     mount.path + 1);
      else
        std::fprintf(stderr,
                     "kelvara-verify: %s not compared: PATH%d lies on %s, which keeps none\n",
                     attribute == "xattr"       ? "extended attributes, ACLs and capabilities"
                     : attribute == "hardlinks" ? "hard links"
                                                : attribute.c_str(),
                     mount.path + 1, mount.type.empty() ? "a file system" : mount.type.c_str());
}

// The closing lines that say what the findings explain of themselves: names that differ only
// in Unicode form or case, and times a whole number of hours off, with the option that pairs
// or forgives them where it was not given.
void SayExplanations(const TerminalPort::Explained& explained, const Options& options) {
  std::string text;
  if (explained.unicodeForms > 0) {
    text +=
        "kelvara-verify: " +
        Plural(explained.unicodeForms, "MISSING or EXTRA name is", "MISSING or EXTRA names are") +
        " held on the other side in another Unicode form (NFC or NFD, as copies from a "
        "Mac or through some SMB servers leave them); ";
    text += options.unicodeNames ? "two forms of one name in the same folder cannot both pair\n"
                                 : "--unicode-names pairs them as one entry\n";
  }
  if (explained.cases > 0) {
    text += "kelvara-verify: " +
            Plural(explained.cases, "MISSING or EXTRA name is", "MISSING or EXTRA names are") +
            " held on the other side in another case";
    text += explained.casesOnFoldingCopy > 0
                ? " (PATH2 lies on a case-insensitive file system or folder, which keeps one "
                  "of the names that differ only in case)"
                : " (as a copy onto a case-insensitive file system leaves them: FAT, exFAT, "
                  "NTFS, SMB, casefold folders)";
    text += options.ignoreCase ? ": names that collide cannot all pair\n"
                               : "; --ignore-case pairs them\n";
  }
  if (explained.merged > 0) {
    text +=
        "kelvara-verify: " + Plural(explained.merged, "MISSING name was", "MISSING names were") +
        " merged on PATH2 into a name that differs only in case (a case-insensitive file "
        "system or folder keeps one entry for such names): no option pairs them; rename "
        "them in PATH1 to keep both\n";
  }
  if (explained.timeShifts > 0) {
    std::string hours;
    for (int n = 1; n <= TimeRule::kLargestShift; ++n)
      if (explained.shiftHours & (std::uint32_t{1} << n))
        hours.append(hours.empty() ? "" : ",").append(std::to_string(n));
    text += "kelvara-verify: " +
            Plural(explained.timeShifts, "MODIFIED TIME differs", "MODIFIED TIMES differ") +
            " by a whole number of hours (a drive that keeps local time, such as FAT or exFAT, "
            "after a change of time zone or daylight saving); --time-shift " +
            hours + " counts such shifts as the same time\n";
  }
  std::fputs(text.c_str(), stderr);
}

// A run refused before it could start (a manifest that cannot be used): with --json, the
// verdict line that every other refusal ends with, with nothing counted.
int NotCompared(bool json) {
  if (json) {
    const std::string line = JsonSummaryLine({}, RunCounts{}, {}, kExitNotCompared);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return kExitNotCompared;
}

// Runs the verification and gives its exit status; sets *compared when the run got past its
// pre-flight checks. With `json`, a refusal that the report would have said goes to standard
// error, since standard output carries JSON only.
int Verify(VerifyState& state, TerminalPort& port, Progress& progress, bool json, bool* compared) {
  StartResult result = StartVerify(state, port);
  *compared = result == StartResult::Decided || result == StartResult::Started;
  if (port.StoppedAtQuestion()) return kExitNotFinished;
  port.StartOutput();
  switch (result) {
    case StartResult::Refused:
    case StartResult::NotStarted:
      if (json) std::fprintf(stderr, "kelvara-verify: %s\n", Refusal(port).c_str());
      return kExitNotCompared;
    case StartResult::Declined:
      if (port.AnsweredNoForUser())
        std::fprintf(stderr,
                     "kelvara-verify: PATH1 and PATH2 lead to the same %s; nothing was compared "
                     "(--yes compares anyway)\n",
                     state.mode == kelvara::Mode::Folder ? "folder" : "file");
      return kExitNotCompared;
    case StartResult::Decided:
      return StatusOfRun(state, port, false);
    case StartResult::Started:
      break;
  }
  bool stopped = WaitForRun(state, port, progress);
  return StatusOfRun(state, port, stopped);
}

}  // namespace

int RunVerify(const Options& given) {
  RaiseOpenFileLimit();
  WakingPlatform platform;
  VerifyState state;
  state.platform = &platform;
  // Against a manifest, the recorded tree stands as the first path, at the manifest's own
  // path, walked as it was when recorded; with a second manifest, its tree stands as the
  // second path the same way.
  Options options = given;
  RecordedTree tree, secondTree;
  std::optional<RecordedPlatform> recorded, secondRecorded;
  std::optional<RecordChecks> recordChecks;
  if (given.manifest) {
    // The manifest's path names the recorded tree in this run: PATH there would be checked
    // against itself, and match whatever the copy holds.
    const std::string& manifest = *given.manifest;
    if (!given.secondManifest && manifest != kStandardStream) {
      const std::string& path = given.paths[0];
      if (path.starts_with(manifest) &&
          (path.size() == manifest.size() || path[manifest.size()] == '/')) {
        std::fprintf(stderr, "kelvara-verify: PATH is the manifest %s itself: nothing to check\n",
                     ShownOnStderr(manifest).c_str());
        return NotCompared(given.json);
      }
    }
    // What a record says of how its tree was walked holds for the other tree too: a name
    // that one record passes over is in neither.
    auto read = [&](const std::string& file, RecordedTree* into) {
      ManifestHeader header;
      const std::string refusal =
          file == kStandardStream
              ? ReadManifestFrom(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), into, &header)
              : ReadManifest(file, into, &header);
      if (!refusal.empty()) {
        std::fprintf(stderr, "kelvara-verify: %s %s\n", ShownOnStderr(file).c_str(),
                     refusal.c_str());
        return false;
      }
      options.oneFileSystem = options.oneFileSystem || header.oneFileSystem;
      options.exclusions.insert(options.exclusions.end(), header.exclusions.begin(),
                                header.exclusions.end());
      return true;
    };
    // While the manifests are read nothing is under way that a stop could end in order: it
    // ends the program at once, wherever the read waits (a pipe with no writer yet).
    EndOnStop(given.json ? JsonSummaryLine({}, RunCounts{}, {}, kExitNotFinished) : "",
              "kelvara-verify: stopped while the manifest was read; nothing was compared\n");
    const bool readWhole = read(manifest, &tree) &&
                           (!given.secondManifest || read(*given.secondManifest, &secondTree));
    HoldStops();
    if (!readWhole) return NotCompared(given.json);
    // A manifest kept inside the tree it checks is no entry of that tree.
    FileStatus own;
    if (!given.secondManifest &&
        (manifest == kStandardStream
             ? platform.StatOpen(STDIN_FILENO, &own)
             : platform.Stat(kCurrentFolder, manifest.c_str(), true, &own)) == 0)
      state.passedOverFiles.emplace_back(own.device, own.inode);
    tree.StopOn(&state.abortRequested);
    secondTree.StopOn(&state.abortRequested);
    recorded.emplace(platform, tree, manifest);
    state.platform = &*recorded;
    if (given.secondManifest) {
      secondRecorded.emplace(*recorded, secondTree, *given.secondManifest, 1);
      state.platform = &*secondRecorded;
      options.paths = {manifest, *given.secondManifest};
    } else {
      options.paths = {manifest, given.paths[0]};
    }
    recordChecks.emplace(*recorded, secondRecorded ? &*secondRecorded : nullptr);
    state.recorded = &*recordChecks;
    // What the manifest records decides the mode; -f or -F that says otherwise is refused,
    // never passed over.
    const bool folder = tree.Top().kind == RecordedEntry::Kind::Folder;
    if (given.mode != Mode::Auto && (given.mode == Mode::Folder) != folder) {
      std::fprintf(stderr, "kelvara-verify: %s records a %s: %s is for %s\n",
                   ShownOnStderr(manifest).c_str(), folder ? "folder" : "file",
                   folder ? "--file" : "--folder",
                   folder ? "a single-file verification" : "a folder verification");
      return NotCompared(given.json);
    }
    options.mode = folder ? Mode::Folder : Mode::File;
  }
  // A single-file run compares no metadata: never passed over in silence, whether the mode
  // is found or a manifest's record of a file decides it.
  if ((options.metadata || options.noDereference) &&
      (options.mode == Mode::File || (options.mode == Mode::Auto && !IsFolder(options.paths[0])))) {
    std::fprintf(stderr, "kelvara-verify: %s compares two folder trees, not single files\n",
                 options.metadata ? "--metadata" : "--no-dereference");
    return NotCompared(options.json);
  }
  FillState(options, state);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) == 1);
  TerminalPort port(state, progress, options.assumeYes,
                    options.json ? ReportForm::JsonLines : ReportForm::Text);
  bool compared = false;
  int status = Verify(state, port, progress, options.json, &compared);
  // With --require-device-reads a run that found nothing else fails on unproven reads;
  // it says why even off a terminal.
  if (options.requireDeviceReads && status == kExitMatch &&
      state.deviceReads.Figures().UnprovenTotal() > 0)
    status = kExitNotProven;
  RunCounts counts = CountsOf(state, port);
  // The worker has ended: what it noted may be read.
  for (const auto& [mount, notCompared] : state.metadataNotCompared)
    counts.metadataNotCompared.push_back({mount.first, notCompared.type, notCompared.attributes});
  port.WriteSummary(counts, status);
  // The closing words go to standard error whatever it is (a log of a run from cron keeps
  // them), unless --quiet asks for none.
  if (compared && !options.quiet) progress.Close(counts, state.checkData != 0);
  if (!options.quiet || status == kExitNotProven) WarnOfUnprovenReads(state);
  if (compared && !options.quiet) {
    SayExplanations(port.Explanations(), options);
    SayNotCompared(counts);
    SayMetadataNotCompared(counts);
  }
  // A run whose last line found no reader did not finish, as when the text's last line
  // finds none.
  bool ranToAVerdict =
      status == kExitMatch || status == kExitDifferences || status == kExitNotProven;
  return ranToAVerdict && port.OutputFailed() ? kExitNotFinished : status;
}

}  // namespace kelvara::cli
