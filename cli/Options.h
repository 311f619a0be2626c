// The command line of kelvara-verify: what it asks for, how it is read, and the help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::cli {

// Single file or folder verification; Auto picks folders when the first path is a folder.
enum class Mode { Auto, File, Folder };

struct Options {
  Mode mode = Mode::Auto;
  bool checkData = false;
  bool assumeYes = false;  // same path twice: go on without asking
  bool quiet = false;      // no progress display
  bool json = false;       // the report as JSON Lines
  bool cached = false;     // Check Data reads PATH2 through the page cache
  // A read of PATH2 not proven to come from its drive fails a run that found no difference.
  bool requireDeviceReads = false;
  bool help = false;
  bool version = false;
  std::optional<std::size_t> limit;  // report cap in characters; none: no cap
  // Seconds by which modified times may differ; none: the automatic rule (FAT times).
  std::optional<std::int64_t> modifyWindow;
  // Folders on another device than their tree's top folder are compared but not walked.
  bool oneFileSystem = false;
  bool metadata = false;
  bool noDereference = false;
  // --write-manifest: record PATH into this manifest file instead of verifying.
  std::optional<std::string> writeManifest;
  // --force: --write-manifest replaces a FILE that is not a manifest.
  bool force = false;
  // --manifest: verify PATH against the tree recorded in this manifest file.
  std::optional<std::string> manifest;
  // --manifest given again: compare the record `manifest` (the older) with this one, with
  // no tree read.
  std::optional<std::string> secondManifest;
  std::vector<std::string> exclusions;  // -x patterns of names to pass over, in order given
  // Names equal in NFC, or under simple case folding, are one entry.
  bool unicodeNames = false;
  bool ignoreCase = false;
  // Whole hours (either way) by which modified times may be shifted and count as the same.
  std::vector<int> timeShifts;
  std::vector<std::string> paths;  // exactly as given, byte for byte
};

// What reading the command line gave: the options, or the reason it cannot be used.
struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is usable
};

// Reads argv[1..argc-1]. Options may come before, between or after the paths; "--" ends
// the options, so that a path may begin with "-". With --help or --version the paths are
// not checked; with --write-manifest or --manifest exactly one is required, with --manifest
// given twice none, otherwise exactly two. Never prints anything.
ParseResult ParseOptions(int argc, const char* const* argv);

// The text that --help prints: usage, options, exit statuses and examples.
std::string HelpText();

// The text that --version prints, with its line end.
std::string VersionText();

// The FILE of --write-manifest and --manifest that names standard output and standard
// input, as for sha256sum and tar -f.
inline constexpr std::string_view kStandardStream = "-";

// The hint that follows every usage error.
inline constexpr const char* kUsageHint = "Try 'kelvara-verify --help'.";

}  // namespace kelvara::cli
