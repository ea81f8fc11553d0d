/*
 * Matches a login request of candidate number, separator and ID-card number against the roster.
 * SplitRequest lists every place the separator could divide the text; MatchRequest tries each
 * split and prefers a full match, then a known number with a wrong ID-card number, and otherwise
 * reports the first split's number as unknown. FoldFullWidth is a separate step and is not called
 * by MatchRequest. The string_views in the results point into the request, which must outlive
 * them.
 */
#include "core/RequestMatching.h"

namespace exam {

std::vector<RequestSplit> SplitRequest(std::string_view request) {
  std::vector<RequestSplit> splits;
  // Searching again from at + 1 also finds overlapping occurrences; e.g. "1fgfg2" yields "1"/"fg2"
  // and then "1fg"/"2".
  for (std::size_t at = request.find(kSeparator); at != std::string_view::npos;
       at = request.find(kSeparator, at + 1)) {
    splits.push_back({request.substr(0, at), request.substr(at + kSeparator.size())});
  }
  return splits;
}

bool IdCardNumbersMatch(std::string_view onRoster, std::string_view typed) {
  if (onRoster.size() != typed.size()) {
    return false;
  }
  // Both empty counts as a match, and it keeps last from wrapping below zero.
  if (onRoster.empty()) {
    return true;
  }
  const std::size_t last = onRoster.size() - 1;
  if (onRoster.substr(0, last) != typed.substr(0, last)) {
    return false;
  }
  const auto isX = [](char c) { return c == 'x' || c == 'X'; };
  // Only the final character folds x and X; everywhere else case must agree.
  return onRoster[last] == typed[last] || (isX(onRoster[last]) && isX(typed[last]));
}

namespace {

MatchResult Malformed(std::string_view reason) { return {MatchKind::Malformed, nullptr, {}, reason}; }

}  // namespace

MatchResult MatchRequest(const Roster& roster, std::string_view request) {
  if (request.empty()) {
    return Malformed("empty request");
  }
  if (request.size() > kMaxRequestBytes) {
    return Malformed("request over 1 KiB");
  }
  const auto splits = SplitRequest(request);
  if (splits.empty()) {
    return Malformed("no \"fg\" separator");
  }
  // Its default null candidate means no known-number split has been seen yet.
  MatchResult wrongIdCard;
  for (const RequestSplit& split : splits) {
    const Candidate* candidate = roster.Find(split.candidateNumber);
    if (candidate == nullptr) {
      continue;
    }
    if (IdCardNumbersMatch(candidate->idCardNumber, split.idCardNumber)) {
      return {MatchKind::Matched, candidate, split.candidateNumber, {}};
    }
    // The first known number with a wrong ID-card number wins, so the earliest such split is
    // reported.
    if (wrongIdCard.candidate == nullptr) {
      wrongIdCard = {MatchKind::WrongIdCardNumber, candidate, split.candidateNumber, {}};
    }
  }
  if (wrongIdCard.candidate != nullptr) {
    return wrongIdCard;
  }
  // splits was checked non-empty above, so front() is valid.
  return {MatchKind::UnknownCandidate, nullptr, splits.front().candidateNumber, {}};
}

std::string FoldFullWidth(std::string_view request) {
  std::string folded;
  folded.reserve(request.size());
  for (std::size_t i = 0; i < request.size(); ++i) {
    const auto lead = static_cast<unsigned char>(request[i]);
    // ASCII, 0xFF and a lone final byte are copied as single bytes.
    if (lead < 0x81 || lead == 0xFF || i + 1 >= request.size()) {
      folded += request[i];
      continue;
    }
    // A GBK pair: its trail byte is never taken for a lead byte.
    const auto trail = static_cast<unsigned char>(request[i + 1]);
    if (lead == 0xA3 && trail >= 0xB0 && trail <= 0xB9) {
      folded += static_cast<char>('0' + (trail - 0xB0));
    } else if (lead == 0xA3 && trail == 0xD8) {
      folded += 'X';
    } else if (lead == 0xA3 && trail == 0xF8) {
      folded += 'x';
    } else {
      folded += request.substr(i, 2);
    }
    // Skips the trail byte, whether it was folded or copied unchanged.
    ++i;
  }
  return folded;
}

}  // namespace exam
