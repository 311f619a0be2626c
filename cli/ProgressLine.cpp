// The texts of the progress display.
#include "ProgressLine.h"

#include <cstdio>
#include <vector>

#include "report/ProgressShare.h"

namespace kelvara::cli {
namespace {

// "1 file", "2 files".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
  // The plural is used for every count but exactly 1, so a count of 0 reads "0 files".
  return Grouped(count) + ' ' + (count == 1 ? one : many);
}

// "48,210 files in 3,905 folders"; a run of two single files has no folders to name.
std::string FilesAndFolders(const RunCounts& counts) {
  std::string text = Counted(counts.files, "file", "files");
  // Zero folders leaves the folder part out entirely rather than printing "in 0 folders".
  if (counts.folders > 0) text += " in " + Counted(counts.folders, "folder", "folders");
  return text;
}

// "2 differences", "0 differences, 1 error": errors only when there are any.
std::string Findings(const RunCounts& counts) {
  std::string text = Counted(counts.differences, "difference", "differences");
  if (counts.errors > 0) text += ", " + Counted(counts.errors, "error", "errors");
  return text;
}

// A line of parts, each with the separator that leads it and a rank: the part of the lowest
// rank goes first while the line is wider than `width`. The first part always stays; what is
// still too wide is cut.
struct Part {
  std::string text;
  // A lower rank is dropped sooner; the rank of the first part is never consulted.
  int rank;
};

std::string Fit(std::vector<Part> parts, std::size_t width) {
  auto length = [&] {
    std::size_t total = 0;
    for (const Part& part : parts) total += part.text.size();
    return total;
  };
  // Each pass removes one part and the total is summed again. The search starts at index 1, so the
  // head always survives, and strict < means the earliest of equally ranked parts goes first.
  while (length() > width && parts.size() > 1) {
    std::size_t lowest = 1;
    for (std::size_t i = 2; i < parts.size(); ++i)
      if (parts[i].rank < parts[lowest].rank) lowest = i;
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(lowest));
  }
  std::string line;
  for (const Part& part : parts) line += part.text;
  // If the head alone is still wider than `width`, it is cut mid-text. A 36-character head at
  // width 30 keeps its first 30 characters.
  if (line.size() > width) line.resize(width);
  return line;
}

}  // namespace

std::string Grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Commas are inserted from the right, so positions further left are not shifted by earlier
  // inserts. For 1234567 a comma goes in at 4 and then at 1, giving "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string ByteText(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  // Up a unit before a figure would round to 1024 of this one.
  while (unit < 6 && bytes >= 1023.5) {
    bytes /= 1024.0;
    ++unit;
  }
  // Three figures are plenty: "1.2 GiB", "12.5 MiB", "310 MiB".
  char text[40];
  // Plain bytes have no fraction. At 99.95 or more, %.1f would round to "100.0", so a whole number
  // is shown instead: 99.96 MiB gives "100 MiB".
  std::snprintf(text, sizeof text, unit == 0 || bytes >= 99.95 ? "%.0f %s" : "%.1f %s", bytes,
                kUnits[unit]);
  return text;
}

std::string DurationText(std::chrono::seconds duration) {
  // A negative duration shows as 0:00.
  long long total = duration.count() < 0 ? 0 : duration.count();
  char text[40];
  // 3725 s gives "1:02:05" and 125 s gives "2:05"; the leading field is not zero-padded.
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::string WalkLine(const RunCounts& counts, std::chrono::seconds elapsed, std::size_t width) {
  std::vector<Part> parts{
      {"Checking folders and files: " + Counted(counts.files, "file", "files"), 4}};
  if (counts.folders > 0)
    parts.push_back({" in " + Counted(counts.folders, "folder", "folders"), 2});
  parts.push_back({", " + Findings(counts), 3});
  // The elapsed time has the lowest rank, so it is the first part dropped on a narrow terminal,
  // followed by the folder count and then the findings.
  parts.push_back({"  " + DurationText(elapsed), 1});
  return Fit(std::move(parts), width);
}

std::string DataLine(const RunCounts& counts, std::optional<double> rate,
                     std::optional<std::chrono::seconds> timeLeft, std::size_t width) {
  std::vector<Part> parts;
  std::string head = "Checking file data";
  std::string bytes = ByteText(counts.bytesCompared);
  if (counts.bytesTotal) {
    // The percentage and the "of" total appear only when a total byte count is known.
    head += ' ' + std::to_string(ProgressPercent(counts.bytesCompared, *counts.bytesTotal)) + '%';
    bytes += " of " + ByteText(*counts.bytesTotal);
  }
  parts.push_back({head, 5});
  parts.push_back({"  " + bytes, 2});
  if (rate) parts.push_back({"  " + ByteText(*rate) + "/s", 1});
  // The time left is also shown only when a total exists, even if `timeLeft` has a value.
  if (timeLeft && counts.bytesTotal)
    parts.push_back({"  about " + DurationText(*timeLeft) + " left", 4});
  parts.push_back({"  " + Findings(counts), 3});
  return Fit(std::move(parts), width);
}

std::string RecordLine(const RunCounts& counts, std::optional<double> rate, std::size_t width) {
  std::vector<Part> parts;
  parts.push_back({"Recording " + ByteText(counts.bytesCompared), 5});
  if (rate) parts.push_back({"  " + ByteText(*rate) + "/s", 1});
  parts.push_back({"  " + FilesAndFolders(counts), 3});
  // During recording, errors are reported as files that were not read.
  if (counts.errors > 0) parts.push_back({"  " + Grouped(counts.errors) + " not read", 2});
  return Fit(std::move(parts), width);
}

std::string RecordedLine(const RunCounts& counts, std::chrono::seconds taken) {
  std::string line =
      "Recorded " + FilesAndFolders(counts) + ", " + ByteText(counts.bytesCompared) + " of data";
  if (counts.errors > 0) line += ", " + Grouped(counts.errors) + " not read";
  return line + ", in " + DurationText(taken);
}

std::string ClosingLine(const RunCounts& counts, bool dataCompared, std::chrono::seconds taken) {
  std::string line = "Compared " + FilesAndFolders(counts);
  if (dataCompared) line += ", " + ByteText(counts.bytesCompared) + " of data";
  // Unlike Findings, the closing line always names the error count, including "0 errors".
  line += ": " + Counted(counts.differences, "difference", "differences") + ", " +
          Counted(counts.errors, "error", "errors") + ", in " + DurationText(taken);
  return line;
}

}  // namespace kelvara::cli
