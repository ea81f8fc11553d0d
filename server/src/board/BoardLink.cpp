/*
 * Connects the exam session to the board. The constructor builds the board's state from one
 * session snapshot. Each session event then updates that state in place, marks it as changed since
 * the last refresh and wakes any attached server. Refresh replaces the state from a fresh snapshot
 * and clears the mark. Each invigilator action goes to the session stamped with the clock's time,
 * and the session's answer becomes a backend Result.
 */
#include "board/BoardLink.h"

#include "io/SpreadsheetFiles.h"

namespace exam {

BoardLink::BoardLink(ExamSession& session, Clock clock)
    : session_(session), clock_(std::move(clock)), state_([&] {
        const Instant now = clock_();
        return BoardState(session_.Snapshot(now), now.wall);
      }()) {}

void BoardLink::OnSessionEvent(const SessionEvent& event) {
  state_.OnSessionEvent(event);
  // Set before the server is woken, so the change is already flagged when the server is told of
  // it.
  changedSinceRefresh_ = true;
  if (server_ != nullptr) server_->StateChanged();
}

void BoardLink::Refresh() {
  const Instant now = clock_();
  state_.ApplySnapshot(session_.Snapshot(now), now.wall);
  changedSinceRefresh_ = false;
}

BoardBackend::Result BoardLink::Release(std::string_view candidateNumber, std::string_view reason,
                                        std::string_view actor) {
  return session_.ReleaseLogin(candidateNumber, reason, actor, clock_()) ? Result::Done : Result::NotFound;
}

BoardBackend::Result BoardLink::AddNote(std::string_view candidateNumber, std::string_view text,
                                        std::string_view actor) {
  return session_.AddNote(candidateNumber, text, actor, clock_()) ? Result::Done : Result::NotFound;
}

BoardBackend::Result BoardLink::DismissAlert(std::uint64_t alertId, std::string_view actor) {
  std::string description;
  // An id that the board's state does not hold yields NotFound, and nothing reaches the session.
  if (!state_.DismissAlert(alertId, description)) return Result::NotFound;
  // The dismissal itself reaches the board as the session's event.
  session_.RecordAlertDismissed(description, actor, clock_());
  return Result::Done;
}

std::string BoardLink::AttendanceCsv() { return session_.AttendanceCsv(LastDurableAuditLine()); }

BoardBackend::Result BoardLink::Move(std::string_view candidateNumber, std::string_view room, std::string_view seat,
                                     std::string_view reason, std::string_view actor) {
  switch (session_.MoveCandidate(candidateNumber, room, seat, reason, actor, clock_())) {
    case MoveResult::Moved: return Result::Done;
    case MoveResult::SeatTaken: return Result::Conflict;
    // An unknown candidate, a missing plan and an unknown seat all become NotFound; only a taken
    // seat is a Conflict.
    case MoveResult::UnknownCandidate:
    case MoveResult::NoPlan:
    case MoveResult::UnknownSeat: break;
  }
  return Result::NotFound;
}

BoardBackend::Result BoardLink::Admit(std::string_view candidateNumber, std::string_view actor) {
  return session_.AdmitLateCandidate(candidateNumber, actor, clock_()) ? Result::Done : Result::NotFound;
}

BoardBackend::Result BoardLink::DeclareExamOver(std::string_view room, std::string_view actor) {
  return session_.DeclareExamOver(room, actor, clock_()) ? Result::Done : Result::NotFound;
}

BoardBackend::Result BoardLink::ReloadPlan(std::string_view actor, std::string& error) {
  // The board reads the file; the session only takes what was read.
  std::optional<RoomPlan> plan;
  std::string loadError;
  // With no plan source, the session receives no plan and an empty error, and it decides the
  // outcome itself.
  if (!session_.RoomPlanSource().empty()) {
    try {
      plan = ReadRoomPlanFile(session_.RoomPlanSource());
    } catch (const std::exception& failure) {
      // A read failure is handed over as text instead of escaping, so the session can report it.
      loadError = failure.what();
    }
  }
  error = session_.ReloadRoomPlan(std::move(plan), loadError, actor, clock_());
  // An empty error string from the session is the only case that counts as Done.
  return error.empty() ? Result::Done : Result::Failed;
}

}  // namespace exam
