#pragma once

#include <string>
#include <string_view>

#include "core/FailureThrottle.h"
#include "core/RequestMatching.h"
#include "core/Roster.h"
#include "core/HeldLogins.h"

namespace exam {

enum class LoginReason {
  Accepted,
  UnknownCandidate,
  WrongIdCardNumber,
  HeldElsewhere,  // another workstation holds the candidate's login
  Throttled,
  Malformed,
  // The numbers matched, the room plan or the clock did not.
  Late,
  WrongSeat,
  UnplannedWorkstation,
  // The numbers matched, but no audit file could be synced to record it.
  NotRecorded,
};

// The words that go into the audit log's reason column.
std::string_view ToString(LoginReason reason);

struct LoginOutcome {
  LoginReason reason = LoginReason::Malformed;
  std::string candidateNumber;           // raw bytes as typed, empty when malformed
  const Candidate* candidate = nullptr;  // when the roster knows the number
  std::string detail;

  bool Accepted() const { return reason == LoginReason::Accepted; }
};

struct LoginPolicy {
  bool allowSecondLogin = false;
  FailureThrottle::Limits throttle{};
};

// Judges one request; knows nothing about sockets or time sources.
class LoginJudge {
 public:
  LoginJudge(const Roster& roster, LoginPolicy policy);

  LoginOutcome Handle(ConnectionId connection, std::string_view workstationAddress, std::string_view request,
                      SteadyTime now);
  void ConnectionClosed(ConnectionId connection);
  bool IsThrottled(std::string_view address, SteadyTime now) const { return throttle_.IsBlockedAt(address, now); }

 private:
  const Roster& roster_;
  LoginPolicy policy_;
  FailureThrottle throttle_;
  HeldLogins heldLogins_;
};

}  // namespace exam
