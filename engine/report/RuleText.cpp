// The time rule's values read from text.
#include "report/RuleText.h"

#include <charconv>

#include "report/RunRules.h"

namespace kelvara {
namespace {

// A whole number, 0 or more, in decimal digits only.
template <typename Number>
bool ParseWhole(std::string_view text, Number* value) {
  // The first character must be a digit, so a sign, a space or an empty text is refused before
  // from_chars, which would take a minus. A value too large for Number, or anything after the
  // digits ("12x"), fails too.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ParseModifyWindow(std::string_view text, std::int64_t* seconds) {
  std::int64_t value = 0;
  if (!ParseWhole(text, &value))
    return "invalid modify window '" + std::string(text) +
           "': give a whole number of seconds, 0 or more";
  *seconds = value;
  return "";
}

std::string ParseTimeShifts(std::string_view text, std::vector<int>* hours) {
  std::vector<int> read;
  // Each pass takes the text up to the next comma; an empty item, as in "1,,2" or "1,", fails.
  // Values gather in read first so that a refusal adds nothing; repeats are kept.
  for (std::string_view rest = text;;) {
    const std::string_view item = rest.substr(0, rest.find(','));
    int value = 0;
    if (!ParseWhole(item, &value) || value < 1 || value > TimeRule::kLargestShift)
      return "invalid time shift '" + std::string(text) + "': give whole hours from 1 to " +
             std::to_string(TimeRule::kLargestShift) + ", separated by commas";
    read.push_back(value);
    if (item.size() == rest.size()) break;
    rest.remove_prefix(item.size() + 1);
  }
  hours->insert(hours->end(), read.begin(), read.end());
  return "";
}

}  // namespace kelvara
