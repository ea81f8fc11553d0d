#pragma once

// Rooms and seats in the exam session: who is assigned where (the roster's
// columns, then invigilators' moves), the seat policy, late entry and its
// admissions, and exam over per room. Plain code owned by
// ExamSession, which asks it at each login and when taking a snapshot.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/AuditLine.h"
#include "core/LoginJudge.h"
#include "core/RoomPlan.h"
#include "core/RoomSnapshot.h"
#include "core/SessionSnapshot.h"

namespace exam {

struct SeatingPolicy {
  SeatPolicy seatPolicy = SeatPolicy::Warn;
  // A candidate's first login after this is refused until admitted.
  std::optional<WallTime> lateEntryAfter{};
};

// What the seat rules say about a login whose numbers matched.
struct SeatVerdict {
  LoginReason reason = LoginReason::Accepted;  // Late, WrongSeat or UnplannedWorkstation when flagged
  bool refuse = false;
  std::string detail;          // for people
  std::string lateEntryUntil;  // Late: HH:MM
};

enum class MoveResult { Moved, UnknownCandidate, NoPlan, UnknownSeat, SeatTaken };

class Seating {
 public:
  Seating(const Roster& roster, SeatingPolicy policy) : roster_(roster), policy_(policy) {}

  void SetPlan(RoomPlan plan) { plan_ = std::move(plan); }
  const RoomPlan* Plan() const { return plan_ ? &*plan_ : nullptr; }

  std::optional<SeatKey> AssignedSeat(const Candidate& candidate) const;
  // The plan's seat at an address, as text; empty when the address is in no plan.
  std::string SeatAt(std::string_view address) const;
  SeatKey PlanSeatAt(std::string_view address) const;

  SeatVerdict Judge(const Candidate& candidate, std::string_view address, bool loggedInBefore, WallTime now);

  bool IsAdmitted(std::string_view candidateNumber) const { return admitted_.contains(candidateNumber); }
  void Admit(const Candidate& candidate, std::string_view actor, WallTime now);
  // Returns the seat the candidate had before, empty when none.
  SeatKey Move(const Candidate& candidate, const SeatKey& to, std::string_view reason, std::string_view actor,
               WallTime now);
  // An empty room ends the exam for the whole centre. False for a room not in the plan.
  bool DeclareExamOver(std::string_view room, std::string_view actor, WallTime now);
  void Note(const Candidate& candidate, std::string_view text, std::string_view actor, WallTime now);

  // Moves, admissions, notes and exam over from an earlier run's
  // audit lines, read from their typed columns.
  void Restore(const AuditEntry& entry);

  // Adds rooms, seats and the seat of each candidate and workstation.
  void Fill(SessionSnapshot& snapshot) const;

 private:
  std::optional<WallTime> ExamOverAt(std::string_view room) const;
  std::string AssignedSeatText(const Candidate& candidate) const;

  const Roster& roster_;
  SeatingPolicy policy_;
  std::optional<RoomPlan> plan_;
  std::map<std::string, SeatKey, std::less<>> moves_;
  std::set<std::string, std::less<>> admitted_;
  std::set<std::string, std::less<>> refusedAsLate_;
  std::map<std::string, WallTime, std::less<>> roomOverAt_;
  std::optional<WallTime> centreOverAt_;
  std::vector<SeatingAction> actions_;
};

// HH:MM of the day of `day`, local time; nullopt for a bad HH:MM.
std::optional<WallTime> LocalTimeOfDay(WallTime day, std::string_view hoursAndMinutes);

}  // namespace exam
