// The texts of the progress display on standard error, without any terminal control: the
// line while folders and files are checked, the line while file data is compared, and the
// closing line at the end of a run. Pure functions of the figures they are given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "report/RunCounts.h"

namespace kelvara::cli {

// While folders and files are checked:
// "Checking folders and files: 48,210 files in 3,905 folders, 2 differences  0:07".
// At most `width` characters; the elapsed time goes first, then the folders, then the
// findings.
std::string WalkLine(const RunCounts& counts, std::chrono::seconds elapsed, std::size_t width);

// While file data is compared:
// "Checking file data 42%  1.2 GiB of 2.9 GiB  310 MiB/s  about 0:06 left  2 differences".
// `rate` in bytes per second and `timeLeft` appear only when given; the percentage and the
// time left only with a known total. At most `width` characters; the rate goes first, then
// the bytes, the findings and the time left.
std::string DataLine(const RunCounts& counts, std::optional<double> rate,
                     std::optional<std::chrono::seconds> timeLeft, std::size_t width);

// While a manifest is written:
// "Recording 1.2 GiB  310 MiB/s  48,210 files in 3,905 folders  1 not read".
// At most `width` characters; the rate goes first, then the entries that could not be
// read, then the files and folders.
std::string RecordLine(const RunCounts& counts, std::optional<double> rate, std::size_t width);

// The closing line of a manifest written, without a line end: "Recorded 48,210 files in
// 3,905 folders, 2.9 GiB of data, in 0:12", with ", 1 not read" before the time when any.
std::string RecordedLine(const RunCounts& counts, std::chrono::seconds taken);

// The closing line, without a line end: "Compared 48,210 files in 3,905 folders, 2.9 GiB
// of data: 2 differences, 0 errors, in 0:12". The bytes only when `dataCompared`.
std::string ClosingLine(const RunCounts& counts, bool dataCompared, std::chrono::seconds taken);

// `count` with a comma between each group of three digits: "48,210".
std::string Grouped(std::uint64_t count);
// `bytes` in binary units, one decimal below 100 from KiB on: "512 B", "1.2 GiB", "310 MiB".
std::string ByteText(double bytes);
// A duration as M:SS, or H:MM:SS from an hour on.
std::string DurationText(std::chrono::seconds duration);

}  // namespace kelvara::cli
