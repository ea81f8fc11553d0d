/*
 * Decides each login request: a throttled peer address is refused first, then MatchRequest checks
 * the request against the roster, then a candidate already seated from another address may be
 * refused. Unknown numbers and wrong ID-card numbers are recorded against the peer address in
 * throttle_; junk and second-seat refusals are not. seats_ ties each accepted candidate to a
 * connection, so ConnectionClosed must run for every connection that ends, or the seat stays
 * occupied.
 */
#include "core/LoginService.h"

namespace exam {

// Text for the audit log's reason column; "unknown" appears only for a value that is not one of
// the enumerators.
std::string_view ToString(LoginReason reason) {
  switch (reason) {
    case LoginReason::Accepted:
      return "accepted";
    case LoginReason::UnknownCandidate:
      return "unknown candidate";
    case LoginReason::WrongIdCardNumber:
      return "wrong ID-card number";
    case LoginReason::SecondSeat:
      return "second seat";
    case LoginReason::Throttled:
      return "throttled";
    case LoginReason::Malformed:
      return "malformed";
    case LoginReason::Late:
      return "late";
    case LoginReason::WrongSeat:
      return "wrong seat";
    case LoginReason::UnplannedWorkstation:
      return "unplanned workstation";
    case LoginReason::NotRecorded:
      return "audit log unavailable";
  }
  return "unknown";
}

LoginService::LoginService(const Roster& roster, LoginPolicy policy)
    : roster_(roster), policy_(policy), throttle_(policy.throttle) {}

LoginOutcome LoginService::Handle(ConnectionId connection, std::string_view peerAddress, std::string_view request,
                                  SteadyTime now) {
  // Checking the block before matching keeps a blocked peer from probing the roster; the blocked
  // attempt itself is not recorded as a failure.
  if (throttle_.IsBlocked(peerAddress, now)) {
    // The typed number is kept for the audit, but the roster is not asked.
    const auto splits = request.size() <= kMaxRequestBytes ? SplitRequest(request) : std::vector<RequestSplit>{};
    return {LoginReason::Throttled, splits.empty() ? std::string() : std::string(splits.front().candidateNumber),
            nullptr, "too many failures from this address"};
  }
  const MatchResult match = MatchRequest(roster_, request);
  switch (match.kind) {
    case MatchKind::Malformed:
      // Junk reveals nothing about the roster, so it is not a guess.
      return {LoginReason::Malformed, {}, nullptr, std::string(match.malformedReason)};
    case MatchKind::UnknownCandidate:
      throttle_.RecordFailure(peerAddress, now);
      return {LoginReason::UnknownCandidate, std::string(match.candidateNumber), nullptr, {}};
    case MatchKind::WrongIdCardNumber:
      throttle_.RecordFailure(peerAddress, now);
      return {LoginReason::WrongIdCardNumber, std::string(match.candidateNumber), match.candidate, {}};
    case MatchKind::Matched:
      break;
  }
  // With second seats allowed, any number of addresses may occupy the same candidate's seat.
  if (!policy_.allowSecondSeat) {
    // The peer's own address is excluded, so reconnecting from the same workstation is accepted.
    if (auto holder = seats_.HolderOtherThan(match.candidate->candidateNumber, peerAddress)) {
      return {LoginReason::SecondSeat, std::string(match.candidateNumber), match.candidate,
              "already logged in from " + *holder};
    }
  }
  // Only a full match gets here, so match.candidate is non-null.
  seats_.Occupy(match.candidate->candidateNumber, connection, peerAddress);
  return {LoginReason::Accepted, std::string(match.candidateNumber), match.candidate, {}};
}

void LoginService::ConnectionClosed(ConnectionId connection) { seats_.Release(connection); }

}  // namespace exam
