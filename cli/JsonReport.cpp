// The lines of the JSON Lines report.
#include "JsonReport.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <tuple>

#include "ExitStatus.h"

namespace kelvara::cli {
namespace {

// Indexed by FindingKind and by the way a device was read. The static_assert keeps the kind names
// exactly as many as the counts, so the summary loop never reads past the list.
constexpr std::string_view kKindNames[] = {"missing", "extra", "size", "time", "data", "error"};
constexpr std::string_view kReadNames[] = {"direct", "uncached", "cached"};
static_assert(std::size(kKindNames) == std::tuple_size_v<FindingCounts>);

// `text`, valid UTF-8, as a JSON string.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Any status other than the three named ones gives not_finished.
std::string_view VerdictOf(int exitStatus) {
  switch (exitStatus) {
    case kExitMatch:
      return "match";
    case kExitDifferences:
      return "differences";
    case kExitNotCompared:
      return "not_compared";
    default:
      return "not_finished";
  }
}

}  // namespace

// Lead bytes C0, C1 and F5 to FF, and a stray continuation byte, are refused outright. Each
// accepted lead byte fixes the sequence length and the range of its second byte. The empty text
// counts as valid.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      if (c == 0xe0) low = 0xa0;   // no overlong form
      if (c == 0xed) high = 0x9f;  // no surrogate
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      if (c == 0xf0) low = 0x90;   // no overlong form
      if (c == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, such as a lone E2 as the last byte.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a narrowed range. E0 9F 80 is refused as overlong, while E0 A0 80
      // (U+0800) passes.
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

// Packs each group of up to three bytes into a 24-bit number and emits four 6-bit digits, with '='
// for the digits past the group's bytes. The one-byte input "M" (count 1) gives "TQ=="; two bytes
// give one '='.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each started group of three bytes, which is exactly the output length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= count ? kDigits[(group >> (18 - 6 * k)) & 0x3f] : '=';
  }
  return out;
}

std::string JsonFindingLine(const Finding& finding) {
  std::string line = "{\"kind\":";
  AppendString(line, kKindNames[static_cast<int>(finding.kind)]);
  line += ",\"entry\":";
  AppendString(line, finding.folder ? "folder" : "file");
  // A path that is not valid UTF-8 goes out as path_base64 instead, so a reader can recover it
  // byte for byte.
  if (IsUtf8(finding.path)) {
    line += ",\"path\":";
    AppendString(line, finding.path);
  } else {
    line += ",\"path_base64\":";
    AppendString(line, Base64(finding.path));
  }
  // The offset appears only for a data difference whose first differing byte is known, that is,
  // not negative.
  if (finding.kind == FindingKind::Data && finding.firstDifference >= 0) {
    line += ",\"offset\":" + std::to_string(finding.firstDifference);
    if (finding.sameStatus) line += ",\"same_status\":true";
  }
  line += "}\n";
  return line;
}

std::string JsonSummaryLine(const FindingCounts& counts, const RunCounts& run,
                            const DeviceReads& deviceReads, int exitStatus) {
  std::string line = "{\"verdict\":";
  AppendString(line, VerdictOf(exitStatus));
  line += ",\"counts\":{";
  for (std::size_t kind = 0; kind < counts.size(); ++kind) {
    if (kind > 0) line += ',';
    AppendString(line, kKindNames[kind]);
    line += ':' + std::to_string(counts[kind]);
  }
  // bytesCompared is cast so that it prints as an unsigned whole number.
  line += "},\"files_compared\":" + std::to_string(run.files) +
          ",\"folders_compared\":" + std::to_string(run.folders) +
          ",\"bytes_compared\":" + std::to_string(static_cast<std::uint64_t>(run.bytesCompared));
  line += ",\"device_reads\":{";
  for (std::size_t way = 0; way < deviceReads.size(); ++way) {
    if (way > 0) line += ',';
    AppendString(line, kReadNames[way]);
    line += ':' + std::to_string(deviceReads[way]);
  }
  line += "},\"exit_status\":" + std::to_string(exitStatus) + "}\n";
  return line;
}

}  // namespace kelvara::cli
