// Recording a tree into a manifest from the command line.
#include "ManifestCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "Progress.h"
#include "StopSignals.h"
#include "TerminalEscape.h"
#include "WorkerRun.h"
#include "manifest/ManifestLines.h"
#include "manifest/ManifestRefusals.h"
#include "manifest/ManifestTarget.h"
#include "manifest/ManifestWriter.h"
#include "manifest/RecordPass.h"
#include "report/ExitStatus.h"
#include "report/VerifyState.h"
#include "report/WindowPort.h"
#include "walk/EntryNames.h"

namespace kelvara::cli {
namespace {

// Says each entry that could not be read on standard error, with the progress line hidden.
class Complaints {
 public:
  Complaints(Progress& progress, std::string top) : progress_(progress), top_(std::move(top)) {}

  void Say(const std::string& what, std::string path, int error) {
    const std::string line = "kelvara-verify: cannot " + what + " '" + ShownOnStderr(path) + "'" +
                             (error ? std::string(": ") + std::strerror(error) : "") + "\n";
    progress_.WithLineHidden([&] { std::fputs(line.c_str(), stderr); });
    ++count_;
  }
  // `relative` under the recorded path. Worker thread.
  void SayRecorded(const std::string& relative, RecordedEntry::Fault fault, int error) {
    std::string path = top_;
    if (!relative.empty()) Append(path, relative.c_str());
    switch (fault) {
      case RecordedEntry::Fault::List:
        foldersSaid_.insert(path);
        return Say("list the folder", path, error);
      case RecordedEntry::Fault::Read:
        return Say("read", path, error);
      default:
        return Say("read the status of", path, error);
    }
  }
  // Whether the folder `path` has been said not to be listable, with the reason. Worker
  // thread.
  bool FolderSaid(const std::string& path) const { return foldersSaid_.contains(path); }
  int Count() const { return count_.load(); }

 private:
  Progress& progress_;
  const std::string top_;
  std::atomic<int> count_{0};
  std::set<std::string> foldersSaid_;
};

// The engine's port for a recording: the walk's own findings are folders that cannot be
// listed (or a status that cannot be read), said as complaints as they are told (on the
// worker, the only writer, under the log's lock, which nothing else waits for); there is no
// log to show.
class RecordPort final : public WindowPort {
 public:
  explicit RecordPort(Complaints& complaints) : complaints_(complaints) {}
  bool AskYesNo(const std::string&) override { return false; }
  void NoteFinding(const Finding& finding) override {
    const std::string path(finding.path);
    if (finding.folder && complaints_.FolderSaid(path)) return;  // said with its reason
    complaints_.Say(finding.folder ? "list the folder" : "read the status of", path, 0);
  }

 private:
  Complaints& complaints_;
};

// The line that says a recording was stopped: under a name, no manifest is left; in a
// stream, what was written ends without the manifest's last line.
std::string StoppedLine(const std::string& file, bool straight) {
  return "kelvara-verify: stopped; " +
         std::string(straight ? "what was written to '" + ShownOnStderr(file) +
                                    "' is no whole manifest (a check refuses it)"
                              : "no manifest was written to '" + ShownOnStderr(file) + "'") +
         "\n";
}

}  // namespace

int RunWriteManifest(const Options& options) {
  RaiseOpenFileLimit();
  const std::string& path = options.paths[0];
  const std::string& file = *options.writeManifest;
  // Until the record begins, a stop ends the program at once, wherever it waits (a pipe
  // with no reader yet, a FUSE server that does not answer): nothing is under way.
  EndOnStop("", StoppedLine(file, false));
  for (const std::string& pattern : options.exclusions)
    if (PassesOverEveryName(pattern)) {
      std::fprintf(stderr,
                   "kelvara-verify: the pattern '%s' passes over every name: a manifest would "
                   "record nothing below '%s'\n",
                   ShownOnStderr(pattern).c_str(), ShownOnStderr(path).c_str());
      return kExitNotCompared;
    }
  // "-": standard output, written straight into.
  const bool toStdout = file == kStandardStream;
  ManifestTarget target;
  const int targetErr = toStdout ? 0 : FindManifestTarget(file, Platform::System(), &target);
  std::string refusal;
  if (targetErr) {
    refusal = std::strerror(targetErr);
  } else if (const ReplaceRefusal why = WhyNotReplaced(target, options.force); !why.why.empty()) {
    refusal = why.why + (why.forceable ? " (--force replaces it)" : "");
  }
  if (!refusal.empty()) {
    std::fprintf(stderr, "kelvara-verify: cannot write the manifest '%s': %s\n",
                 ShownOnStderr(file).c_str(), refusal.c_str());
    return kExitNotCompared;
  }
  if (const std::string why = WhyNotRecorded(path); !why.empty()) {
    std::fprintf(stderr, "kelvara-verify: cannot record '%s': %s\n", ShownOnStderr(path).c_str(),
                 why.c_str());
    return kExitNotCompared;
  }

  WakingPlatform platform;
  VerifyState state;
  state.platform = &platform;
  state.excludedNames = options.exclusions;
  state.oneFileSystem = options.oneFileSystem;
  state.bytesTotal = 0.0;
  state.log.KeepText(false);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) == 1);
  Complaints complaints(progress, path);
  RecordPort port(complaints);
  ManifestWriter writer(
      [&complaints](const std::string& relative, RecordedEntry::Fault fault, int error) {
        complaints.SayRecorded(relative, fault, error);
      });
  ManifestHeader header{path, UtcTimeNow(), options.oneFileSystem, options.exclusions};
  const int err = toStdout ? writer.OpenStream(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), header)
                           : writer.Open(target, header);
  if (err) {
    std::fprintf(stderr, "kelvara-verify: cannot write the manifest '%s': %s\n",
                 ShownOnStderr(file).c_str(), std::strerror(err));
    return kExitNotCompared;
  }
  RemoveOnExit(writer.TemporaryPath());
  // A manifest written into the tree it records is not part of the record: neither the
  // file being written (standard output's, too) nor an older manifest that it replaces.
  FileStatus own;
  if (toStdout && platform.StatOpen(STDOUT_FILENO, &own) == 0)
    state.passedOverFiles.emplace_back(own.device, own.inode);
  if (!toStdout) writer.AddOwnFiles(file, &state.passedOverFiles);

  const auto started = std::chrono::steady_clock::now();
  HoldStops();  // the worker's stop is the Stop command
  state.running.store(true);
  platform.StartThread([&] {
    RecordTree(state, port, path, writer);
    state.running.store(false, std::memory_order_release);
  });
  auto counts = [&] {
    RunCounts counts;
    counts.files = state.filesCompared.load();
    counts.folders = state.foldersCompared.load();
    counts.errors = static_cast<std::uint64_t>(complaints.Count());
    counts.bytesCompared = state.bytesCompared.load();
    counts.bytesTotal.reset();  // not known before the end
    return counts;
  };
  const bool stopped = WaitForWorker(
      state.running, [&] { progress.Update(counts(), Progress::Stage::Record); },
      [&] { state.abortRequested.store(true); },
      [&] {
        progress.Erase();
        std::fputs(StoppedLine(file, writer.Straight()).c_str(), stderr);
      });
  progress.Erase();
  if (stopped) {
    writer.Abandon();
    std::fputs(StoppedLine(file, writer.Straight()).c_str(), stderr);
    return kExitNotFinished;
  }
  if (int err = writer.Finish()) {
    writer.Abandon();
    std::fprintf(stderr, "kelvara-verify: cannot write the manifest '%s': %s\n",
                 ShownOnStderr(file).c_str(), std::strerror(err));
    return kExitNotFinished;
  }
  RemoveOnExit("");
  if (!options.quiet)
    std::fprintf(stderr, "%s, into %s\n",
                 RecordedLine(counts(), std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::steady_clock::now() - started))
                     .c_str(),
                 toStdout ? "standard output" : ShownOnStderr(file).c_str());
  return complaints.Count() > 0 ? kExitDifferences : kExitMatch;
}

}  // namespace kelvara::cli
