/*
 * Turns one login request into a LoginOutcome in three stages: the per-address throttle, roster
 * matching through MatchRequest, then the rule that one candidate holds one login. Only failures
 * that touch the roster (an unknown number or a wrong ID-card number) feed the throttle; malformed
 * requests and logins held elsewhere do not. ConnectionClosed must be called when a connection
 * ends, or its hold stays in heldLogins_ and blocks that candidate from every other address.
 */
#include "core/LoginJudge.h"

namespace exam {

// Maps each reason to its audit wording; the final return is reached only for a value outside the
// listed enumerators.
std::string_view ToString(LoginReason reason) {
  switch (reason) {
    case LoginReason::Accepted:
      return "accepted";
    case LoginReason::UnknownCandidate:
      return "unknown candidate";
    case LoginReason::WrongIdCardNumber:
      return "wrong ID-card number";
    case LoginReason::HeldElsewhere:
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

LoginJudge::LoginJudge(const Roster& roster, LoginPolicy policy)
    : roster_(roster), policy_(policy), throttle_(policy.throttle) {}

LoginOutcome LoginJudge::Handle(ConnectionId connection, std::string_view workstationAddress, std::string_view request,
                                  SteadyTime now) {
  // The block is checked before matching, so a blocked address learns nothing from the roster, and
  // a blocked attempt is not counted as another failure.
  if (throttle_.IsBlocked(workstationAddress, now)) {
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
      throttle_.RecordFailure(workstationAddress, now);
      return {LoginReason::UnknownCandidate, std::string(match.candidateNumber), nullptr, {}};
    case MatchKind::WrongIdCardNumber:
      throttle_.RecordFailure(workstationAddress, now);
      return {LoginReason::WrongIdCardNumber, std::string(match.candidateNumber), match.candidate, {}};
    case MatchKind::Matched:
      break;
  }
  if (!policy_.allowSecondLogin) {
    // A hold from the same address does not count, so a candidate may log in again there; only
    // another address refuses, and it is named in the detail.
    if (auto holder = heldLogins_.HolderOtherThan(match.candidate->candidateNumber, workstationAddress)) {
      return {LoginReason::HeldElsewhere, std::string(match.candidateNumber), match.candidate,
              "already logged in from " + *holder};
    }
  }
  // Reached only after a full match, so every accepted outcome carries a non-null candidate.
  heldLogins_.Hold(match.candidate->candidateNumber, connection, workstationAddress);
  return {LoginReason::Accepted, std::string(match.candidateNumber), match.candidate, {}};
}

void LoginJudge::ConnectionClosed(ConnectionId connection) { heldLogins_.Release(connection); }

}  // namespace exam
