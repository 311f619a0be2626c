// A finding as the engine hands it to a front end: what kind, of a file or a folder, the
// path that the message names, and what the run knows of it besides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

enum class FindingKind {
  Missing,   // in the first tree, not in the second
  Extra,     // in the second tree, not in the first
  Size,      // a common file of another size
  Time,      // a common file of another modified time
  Data,      // a common file, or a pair of single files, with other contents
  Error,     // a status or a file that cannot be read, or a folder that cannot be listed
  Kind,      // a pair of single files of different kinds (a file and a FIFO...)
  Metadata,  // a common file or folder whose mode, owners, attributes or links differ
};

// One attribute in which the two entries of a metadata finding differ: its name in the
// JSON report ("mode", "owner", "group", "acl", "xattr", "capabilities", "hardlinks",
// "target"), the name of the one it is where there are several (an extended attribute's,
// "access" or "default" for an ACL), and each side's value as the report shows it.
struct AttributeDifference {
  std::string attribute;
  std::string name;
  std::string first, second;
};

// How an entry's name and a name of the other side that it is likened to differ.
enum class NameMatch {
  None,
  UnicodeForm,  // equal in NFC
  Case,         // equal under simple case folding (after NFC)
};

inline constexpr std::int64_t kNotCompared = -1;
inline constexpr std::int64_t kNotPlaced = -2;

struct Finding {
  FindingKind kind;
  bool folder;            // of a folder; otherwise of a file
  std::string_view path;  // as the message prints it: in the second tree for a difference
  // Data findings: the 0-based position of the first byte that differs (for files of
  // different lengths, where the shorter one ends), kNotCompared when the contents were not
  // compared (a side could not be opened or read), or kNotPlaced when
  // they were compared with a recorded checksum, which says that they differ but not where.
  std::int64_t firstDifference = -1;
  // Data findings: both files have the same size and modified time.
  bool sameStatus = false;
  // Error findings of a file: its contents could not be read (its status could).
  bool unreadable = false;
  // The copy changed during the run: found by the data pass gone, of another kind or of
  // another size than the structure pass found it, or ending elsewhere than its size said.
  bool changedDuringRun = false;
  // Missing and Extra findings: the name in the other tree's folder that this entry's name
  // equals but for its Unicode form or its case (NamePairing.h), when there is one...
  std::string_view sameNameAs = {};
  NameMatch nameMatch = NameMatch::None;
  // ...and, for a case, whether the second tree's folder is known to ignore case.
  bool secondFoldsCase = false;
  // Missing findings: the second tree's folder finds this name, yet as the entry
  // `sameNameAs` that stands for another name of the first tree: a file system that keeps
  // one entry for names that differ only in case merged the two, and no option pairs them.
  bool merged = false;
  // Time findings: the whole hours by which the second file's time lies from the first's
  // (later: positive), when the difference is such a shift (TimeRule::ShiftHours); else 0.
  int timeShiftHours = 0;
  // A single-file run's verdict that reports this finding in place of its message and
  // path (the verdict line, the time and the completion line); empty for a finding of the
  // folder passes.
  std::string_view verdict = {};
  // Of a link that leads nowhere, which the message names as a file: the first tree's entry
  // for MISSING, the second's for EXTRA, both for the other kinds (a pair is of one kind).
  bool link = false;
  // Metadata findings: what differs, in the report's order.
  const std::vector<AttributeDifference>* differs = nullptr;
};

// The message that heads a finding's path in the log, ending in CR LF and two blanks.
std::string_view FindingMessage(FindingKind kind, bool folder);
std::string_view FindingMessage(const Finding& finding);

// The block that reports `finding` in the log: its verdict, or its message, its path and
// CR LF, and for a metadata finding a line per attribute that differs (MetadataLines).
std::string FindingText(const Finding& finding);
// "    mode: 4755 (-rwsr-xr-x) against 0755 (-rwxr-xr-x)" and CR LF, for each difference.
std::string MetadataLines(const Finding& finding);

}  // namespace kelvara
