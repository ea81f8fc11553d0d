/*
 * Flags doubtful roster rows that still load, as warnings by line. CheckRoster first counts how
 * often each candidate-number length occurs, so it can tell the most common one. It then walks the
 * candidates in roster order and checks four things on each: a repeated ID-card number, a number
 * in scientific notation, the ID-card check character, and an unusual candidate-number length.
 * Last, it orders the warnings by line.
 */
#include "core/RosterCheck.h"

#include <algorithm>
#include <array>
#include <map>

namespace exam {
namespace {

// Empty text is not all digits, so an empty mantissa part or exponent rejects the number.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a spreadsheet writes for a long number kept as a number: 1.10101E+17.
bool LooksScientific(std::string_view text) {
  // "1.10101E+17" splits at index 7: mantissa "1.10101", exponent "+17", then "17" with the sign
  // dropped. Both are digits, so the result is true. "E5" and "12E" are false because the E is
  // first or last.
  const auto e = text.find_first_of("Ee");
  if (e == std::string_view::npos || e == 0 || e + 1 >= text.size()) return false;
  std::string_view mantissa = text.substr(0, e);
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '+' || exponent.front() == '-') exponent.remove_prefix(1);
  const auto dot = mantissa.find('.');
  if (dot != std::string_view::npos) {
    // Both sides of the dot must hold digits, so ".5E3" and "5.E3" are false.
    if (!AllDigits(mantissa.substr(0, dot)) || !AllDigits(mantissa.substr(dot + 1))) return false;
  } else if (!AllDigits(mantissa)) {
    return false;
  }
  return AllDigits(exponent);
}

}  // namespace

// The caller must pass at least 17 ASCII digits. CheckRoster calls this only after AllDigits has
// checked them. The weighted sum modulo 11 picks one of the 11 characters; all zeros give a sum of
// 0 and the character '1'.
char IdCardCheckCharacter(std::string_view first17) {
  static constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static constexpr std::string_view kCheckCharacters = "10X98765432";
  int sum = 0;
  for (std::size_t i = 0; i < kWeights.size(); ++i) sum += (first17[i] - '0') * kWeights[i];
  return kCheckCharacters[static_cast<std::size_t>(sum % 11)];
}

std::vector<FileWarning> CheckRoster(const Roster& roster) {
  std::vector<FileWarning> warnings;
  std::map<std::string, int, std::less<>> firstLineOfIdCard;
  std::map<std::size_t, std::size_t> numberLengths;
  for (const Candidate& candidate : roster.Candidates()) ++numberLengths[candidate.candidateNumber.size()];
  // When two lengths tie, max_element keeps the first, which is the shorter length because the map
  // is ordered by length. Three 10-character and three 12-character numbers give 10.
  const std::size_t usualLength =
      std::max_element(numberLengths.begin(), numberLengths.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;

  for (const Candidate& candidate : roster.Candidates()) {
    const auto warn = [&](std::string reason) {
      warnings.push_back({.line = candidate.line, .reason = std::move(reason)});
    };
    const std::string& id = candidate.idCardNumber;
    // emplace keeps the line of the first holder. Each later holder warns and names that first
    // line, not the one just before it.
    if (const auto [earlier, inserted] = firstLineOfIdCard.emplace(id, candidate.line); !inserted) {
      warn("ID-card number " + id + " also on line " + std::to_string(earlier->second));
    }
    for (const auto& [what, number] : {std::pair<std::string_view, const std::string&>{"candidate number",
                                                                                       candidate.candidateNumber},
                                       {"ID-card number", id}}) {
      if (LooksScientific(number)) {
        warn(std::string(what) + " " + number +
             " is in scientific notation: the spreadsheet kept it as a number; format the column as text");
      }
    }
    if (id.size() == 18 && AllDigits(std::string_view(id).substr(0, 17))) {
      const char expected = IdCardCheckCharacter(std::string_view(id).substr(0, 17));
      // A lowercase x counts as the check character X.
      const char actual = id[17] == 'x' ? 'X' : id[17];
      if (actual != expected) {
        warn("ID-card number " + id + " fails its check character (expected " + std::string(1, expected) + ")");
      }
    }
    // When every number has the same length, this never warns.
    if (numberLengths.size() > 1 && candidate.candidateNumber.size() != usualLength) {
      warn("candidate number " + candidate.candidateNumber + " has " +
           std::to_string(candidate.candidateNumber.size()) + " characters, most have " +
           std::to_string(usualLength));
    }
  }
  // Warnings are gathered candidate by candidate and then ordered by line alone.
  std::sort(warnings.begin(), warnings.end(),
            [](const FileWarning& a, const FileWarning& b) { return a.line < b.line; });
  return warnings;
}

}  // namespace exam
