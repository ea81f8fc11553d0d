#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/Roster.h"

namespace exam {

inline constexpr std::size_t kMaxRequestBytes = 1024;
inline constexpr std::string_view kSeparator = "fg";

struct RequestSplit {
  std::string_view candidateNumber;
  std::string_view idCardNumber;

  bool operator==(const RequestSplit&) const = default;
};

// The separator is not escaped, so every occurrence is a possible split.
std::vector<RequestSplit> SplitRequest(std::string_view request);

// Byte for byte, except that a final x and X are the same letter.
bool IdCardNumbersMatch(std::string_view onRoster, std::string_view typed);

enum class MatchKind { Matched, WrongIdCardNumber, UnknownCandidate, Malformed };

struct MatchResult {
  MatchKind kind = MatchKind::Malformed;
  const Candidate* candidate = nullptr;  // set for Matched and WrongIdCardNumber
  std::string_view candidateNumber;      // as typed; the first plausible split
  std::string_view malformedReason;
};

MatchResult MatchRequest(const Roster& roster, std::string_view request);

// A Chinese input method in full-width mode types the digits and X as GBK
// pairs (A3B0-A3B9, A3D8, A3F8); these become their ASCII letters, so that
// such a candidate is not counted as guessing. Other bytes stay.
std::string FoldFullWidth(std::string_view request);

}  // namespace exam
