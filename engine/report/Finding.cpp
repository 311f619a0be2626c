// The messages of the findings, as the log prints them.
#include "report/Finding.h"

namespace kelvara {

// Chooses the log heading by kind alone, with `folder` picking the folder wording only for
// Missing, Extra, Error and Metadata; Size, Time, Data and Kind ignore it. Every heading ends in
// CR LF and two blanks, so the path follows, indented, on the next line.
std::string_view FindingMessage(FindingKind kind, bool folder) {
  switch (kind) {
    case FindingKind::Missing:
      return folder ? "The following folder is MISSING in path 2:\r\n  "
                    : "The following file is MISSING in path 2:\r\n  ";
    case FindingKind::Extra:
      return folder ? "The following folder is EXTRA in path 2:\r\n  "
                    : "The following file is EXTRA in path 2:\r\n  ";
    case FindingKind::Size:
      return "The following file does not have the same SIZE:\r\n  ";
    case FindingKind::Time:
      return "The following file does not have the same MODIFIED TIME:\r\n  ";
    case FindingKind::Data:
      return "The following file does not have the same DATA:\r\n  ";
    case FindingKind::Error:
      return folder ? "Error listing following folder:\r\n  "
                    : "Error getting status of following file:\r\n  ";
    case FindingKind::Kind:
      return "The following file is not of the same KIND:\r\n  ";
    case FindingKind::Metadata:
      return folder ? "The following folder does not have the same METADATA:\r\n  "
                    : "The following file does not have the same METADATA:\r\n  ";
  }
  // Reached only for a value outside the enumerators; the empty heading leaves the path on its
  // own.
  return "";
}

// The one case that kind and folder do not decide: a file whose status was read but whose contents
// were not gets the reading heading in place of the status one.
std::string_view FindingMessage(const Finding& finding) {
  if (finding.kind == FindingKind::Error && finding.unreadable)
    return "Error reading following file:\r\n  ";
  return FindingMessage(finding.kind, finding.folder);
}

std::string FindingText(const Finding& finding) {
  // A single-file verdict stands in for the whole block, metadata lines included.
  if (!finding.verdict.empty()) return std::string(finding.verdict);
  const std::string_view message = FindingMessage(finding);
  std::string text;
  text.reserve(message.size() + finding.path.size() + 2);
  text.append(message).append(finding.path).append("\r\n");
  return text + MetadataLines(finding);
}

std::string MetadataLines(const Finding& finding) {
  std::string text;
  // A null `differs`, as on every finding but a metadata one, yields nothing, so FindingText
  // appends an empty string.
  if (!finding.differs) return text;
  for (const AttributeDifference& difference : *finding.differs) {
    // The report's name "hardlinks" is spelled as two words for the log; the others print as they
    // stand. Example: {"xattr", "user.a", "1", "2"} gives "    xattr user.a: 1 against 2" and CR
    // LF.
    text += "    " + (difference.attribute == "hardlinks" ? std::string("hard links")
                                                          : difference.attribute);
    if (!difference.name.empty()) text += " " + difference.name;
    text += ": " + difference.first + " against " + difference.second + "\r\n";
  }
  return text;
}

}  // namespace kelvara
