// ExamSession's operations on rooms and seats, apart from the rest of the
// session so that the seating rules read in one place with Seating.cpp.
#include "core/ExamSession.h"

#include "core/LegacyAuditLines.h"

namespace exam {

// Checks run in a fixed order (unknown candidate, no plan, unknown seat, seat taken), and
// Seating::Move is called only after every check passes, so a refused move changes nothing and
// emits no event.
MoveResult ExamSession::MoveCandidate(std::string_view candidateNumber, std::string_view room, std::string_view seat,
                                      std::string_view reason, std::string_view actor, Instant now) {
  const Candidate* candidate = roster_.Find(candidateNumber);
  if (candidate == nullptr) return MoveResult::UnknownCandidate;
  const RoomPlan* plan = seating_.Plan();
  if (plan == nullptr) return MoveResult::NoPlan;
  const PlanSeat* target = plan->Find(room, seat);
  if (target == nullptr) return MoveResult::UnknownSeat;
  // The key is built from the seat the plan found, not from the caller's `room` and `seat` text,
  // so the event and Seating store the plan's own names.
  const SeatKey key{target->room, target->seat};
  // The seat is taken only if another candidate assigned to it holds a login on some open
  // connection; an assigned candidate who is not logged in does not block the move.
  for (const Candidate& other : roster_.Candidates()) {
    if (&other == candidate || seating_.AssignedSeat(other) != key) continue;
    if (const auto record = candidates_.find(other.candidateNumber); record != candidates_.end() && record->second.heldLogins > 0) {
      return MoveResult::SeatTaken;
    }
  }
  // The seat is also taken when its workstation's address has a connection holding a login for
  // someone other than the candidate being moved, even if that person is not assigned to the seat.
  if (const auto workstation = workstations_.find(target->address);
      workstation != workstations_.end() && workstation->second.connectionsHoldingALogin > 0 &&
      workstation->second.candidateNumber != candidate->candidateNumber) {
    return MoveResult::SeatTaken;
  }
  SessionEvent event;
  event.kind = SessionEventKind::CandidateMoved;
  event.time = now.wall;
  event.actorAddress = std::string(actor);
  event.candidateNumber = candidate->candidateNumber;
  event.name = candidate->name;
  // Move returns the candidate's previous seat, which is empty when there was none; the detail
  // text adds a "from" part only when it is not empty.
  event.assignedSeat = seating_.Move(*candidate, key, reason, actor, now.wall);
  event.targetSeat = key;
  event.text = std::string(reason);
  event.detail = "to " + SeatText(key.room, key.seat);
  if (!event.assignedSeat.Empty()) event.detail += ", from " + SeatText(event.assignedSeat.room, event.assignedSeat.seat);
  if (!reason.empty()) event.detail += ": " + std::string(reason);
  Emit(event);
  return MoveResult::Moved;
}

// Any candidate on the roster is admitted here, and the event carries the candidate's current
// assigned seat, or an empty SeatKey when there is none.
bool ExamSession::AdmitLateCandidate(std::string_view candidateNumber, std::string_view actor, Instant now) {
  const Candidate* candidate = roster_.Find(candidateNumber);
  if (candidate == nullptr) return false;
  seating_.Admit(*candidate, actor, now.wall);
  SessionEvent event;
  event.kind = SessionEventKind::LateEntryAdmitted;
  event.time = now.wall;
  event.actorAddress = std::string(actor);
  event.assignedSeat = seating_.AssignedSeat(*candidate).value_or(SeatKey{});
  event.candidateNumber = candidate->candidateNumber;
  event.name = candidate->name;
  Emit(event);
  return true;
}

bool ExamSession::DeclareExamOver(std::string_view room, std::string_view actor, Instant now) {
  // Seating decides whether the room is valid; an empty room stands for the whole centre, and no
  // event is emitted when it refuses.
  if (!seating_.DeclareExamOver(room, actor, now.wall)) return false;
  SessionEvent event;
  event.kind = SessionEventKind::ExamOver;
  event.time = now.wall;
  event.actorAddress = std::string(actor);
  event.targetSeat.room = std::string(room);
  event.detail = room.empty() ? "whole centre" : "room " + std::string(room);
  Emit(event);
  return true;
}

std::string ExamSession::ReloadRoomPlan(std::optional<RoomPlan> plan, std::string_view loadError,
                                        std::string_view actor, Instant now) {
  // Without a recorded source, the reload is refused before any event, so nothing about the plan
  // changes.
  if (roomPlanSource_.empty()) return "the server was started without a room plan (--rooms FILE)";
  SessionEvent event;
  event.time = now.wall;
  event.actorAddress = std::string(actor);
  std::string error;
  if (plan) {
    event.kind = SessionEventKind::PlanReloaded;
    // The seat and room counts are read before `*plan` is moved into Seating, because after the
    // move they would no longer describe the new plan.
    event.detail = roomPlanSource_ + ": " + std::to_string(plan->Seats().size()) + " seats in " +
                   std::to_string(plan->Rooms().size()) + " rooms";
    seating_.SetPlan(std::move(*plan));
  } else {
    // An empty load error falls back to the source name plus "not loaded"; the plan in use stays
    // as it was, and the same text is returned.
    error = loadError.empty() ? roomPlanSource_ + ": not loaded" : std::string(loadError);
    event.kind = SessionEventKind::PlanReloadFailed;
    event.detail = error + "; the plan in use is kept";
  }
  Emit(event);
  return error;
}

// Attendance is rebuilt first from the durable logins; then every line is replayed into Seating in
// file order.
void ExamSession::Restore(const SessionReplay& replay) {
  for (const LoggedLogin& login : DurableLogins(replay)) {
    RestoreAttendance(login.candidateNumber, login.address, login.time);
  }
  for (const ReplayedLine& line : replay.lines) {
    if (!line.legacy) {
      seating_.Restore(line.entry);
      continue;
    }
    // Legacy lines are upgraded on a copy against the current plan, which is why Restore must
    // follow SetRoomPlan; without a plan, a legacy move gets no target seat.
    AuditEntry entry = line.entry;
    UpgradeLegacyEntry(entry, seating_.Plan());
    seating_.Restore(entry);
  }
}

}  // namespace exam
