/*
 * Decides where each candidate should sit: a seat set by a move wins over the roster's room and
 * seat columns. Judge applies the late-entry rule and then the seat policy at each login. Admit,
 * Move, Note and DeclareExamOver change the state for invigilators, and each appends a
 * SeatingAction. Restore replays an earlier run's audit entries into the same maps, and Fill
 * copies seats, rooms and per-seat states into a snapshot. Every assignment lookup goes through
 * AssignedSeat, so moves_ affects judging, notes and the board alike.
 */
#include "core/Seating.h"

#include <algorithm>
#include <cstdio>

namespace exam {
namespace {


// Takes the five characters from index 11 of FormatReadableTime's text, which this code treats as
// HH:MM.
std::string HoursAndMinutes(WallTime time) { return FormatReadableTime(time).substr(11, 5); }

}  // namespace

std::string_view ToString(SeatState state) {
  switch (state) {
    case SeatState::Unassigned: return "unassigned";
    case SeatState::NotConnected: return "not-connected";
    case SeatState::AtLoginWindow: return "login-window";
    case SeatState::LoggedIn: return "logged-in";
    case SeatState::WrongSeat: return "wrong-seat";
    case SeatState::Throttled: return "throttled";
    case SeatState::WorkstationDown: return "workstation-down";
    case SeatState::Finished: return "finished";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::string_view ToString(SeatingActionKind kind) {
  switch (kind) {
    case SeatingActionKind::Moved: return "moved";
    case SeatingActionKind::Admitted: return "admitted";
    case SeatingActionKind::Note: return "note";
    case SeatingActionKind::ExamOver: return "exam-over";
  }
  return "unknown";
}

std::optional<WallTime> LocalTimeOfDay(WallTime day, std::string_view hoursAndMinutes) {
  const auto colon = hoursAndMinutes.find(':');
  // The colon must be at index 1 or 2 and be followed by exactly two characters. "7:05" passes as
  // 7 and 5. "07:5" fails because its size is 4, not 5.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || hoursAndMinutes.size() != colon + 3) {
    return std::nullopt;
  }
  int hours = 0;
  int minutes = 0;
  for (std::size_t i = 0; i < hoursAndMinutes.size(); ++i) {
    if (i == colon) continue;
    const char c = hoursAndMinutes[i];
    if (c < '0' || c > '9') return std::nullopt;
    int& field = i < colon ? hours : minutes;
    field = field * 10 + (c - '0');
  }
  // Both fields are below 100 by now, so each prints as exactly two digits.
  if (hours > 23 || minutes > 59) return std::nullopt;
  // The day's date and UTC offset as the log writes them, with this time of day.
  std::string stamp = FormatIsoTimestamp(day);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:00.000", hours, minutes);
  // "HH:MM:00.000" is 12 characters and replaces exactly 12 from index 11. The date before it and
  // whatever follows are kept, and the result is parsed back.
  stamp.replace(11, 12, clock);
  return ParseIsoTimestamp(stamp);
}

std::optional<SeatKey> Seating::AssignedSeat(const Candidate& candidate) const {
  // A move wins even when the roster row has no seat.
  if (const auto moved = moves_.find(candidate.candidateNumber); moved != moves_.end()) return moved->second;
  // A roster row with a room but no seat has no assigned seat.
  if (candidate.seat.empty()) return std::nullopt;
  return SeatKey{candidate.room, candidate.seat};
}

std::string Seating::AssignedSeatText(const Candidate& candidate) const {
  const auto seat = AssignedSeat(candidate);
  return seat ? SeatText(seat->room, seat->seat) : std::string();
}

SeatKey Seating::PlanSeatAt(std::string_view address) const {
  const PlanSeat* seat = plan_ ? plan_->AtAddress(address) : nullptr;
  return seat ? SeatKey{seat->room, seat->seat} : SeatKey{};
}

std::string Seating::SeatAt(std::string_view address) const {
  const PlanSeat* seat = plan_ ? plan_->AtAddress(address) : nullptr;
  return seat ? SeatText(seat->room, seat->seat) : std::string();
}

SeatVerdict Seating::Judge(const Candidate& candidate, std::string_view address, bool loggedInBefore, WallTime now) {
  // Only a first login, strictly after the limit, by a candidate not yet admitted, is late. This
  // check comes before any plan check, so it refuses even without a room plan and whatever the
  // seat policy.
  if (policy_.lateEntryAfter && !loggedInBefore && now > *policy_.lateEntryAfter &&
      !IsAdmitted(candidate.candidateNumber)) {
    // Fill shows this flag only while the candidate stays absent and unadmitted.
    refusedAsLate_.insert(candidate.candidateNumber);
    const std::string until = HoursAndMinutes(*policy_.lateEntryAfter);
    return {LoginReason::Late, true, "first login after " + until + "; an invigilator may admit the candidate",
            until};
  }
  // Without a plan or an assigned seat, the default verdict accepts the login.
  if (!plan_) return {};
  const auto assigned = AssignedSeat(candidate);
  if (!assigned) return {};
  const PlanSeat* actual = plan_->AtAddress(address);
  // Both room and seat must match the seat planned at this address.
  if (actual != nullptr && actual->room == assigned->room && actual->seat == assigned->seat) return {};
  SeatVerdict verdict;
  // With the Warn policy, the reason is still set but refuse stays false, so the login goes
  // through flagged.
  verdict.reason = actual != nullptr ? LoginReason::WrongSeat : LoginReason::UnplannedWorkstation;
  verdict.refuse = policy_.seatPolicy == SeatPolicy::Refuse;
  verdict.detail = "assigned " + SeatText(assigned->room, assigned->seat) + ", at " +
                   (actual != nullptr ? SeatText(actual->room, actual->seat) : "a workstation in no plan");
  return verdict;
}

void Seating::Admit(const Candidate& candidate, std::string_view actor, WallTime now) {
  // A repeated admission changes nothing in the set but logs a second action.
  admitted_.insert(candidate.candidateNumber);
  std::string room = AssignedSeat(candidate) ? AssignedSeat(candidate)->room : std::string();
  actions_.push_back({now, SeatingActionKind::Admitted, candidate.candidateNumber, std::move(room),
                      "late entry admitted", std::string(actor), {}, {}});
}

SeatKey Seating::Move(const Candidate& candidate, const SeatKey& to, std::string_view reason,
                      std::string_view actor, WallTime now) {
  // The old seat comes from before the overwrite, so a second move reports the first move's target
  // as its origin.
  SeatKey from = AssignedSeat(candidate).value_or(SeatKey{});
  // Nothing here checks the target seat against the plan.
  moves_[candidate.candidateNumber] = to;
  actions_.push_back({now, SeatingActionKind::Moved, candidate.candidateNumber, to.room, std::string(reason),
                      std::string(actor), from, to});
  return from;
}

bool Seating::DeclareExamOver(std::string_view room, std::string_view actor, WallTime now) {
  if (room.empty()) {
    // The first centre-wide declaration keeps its time. A later one only adds an action.
    if (!centreOverAt_) centreOverAt_ = now;
  } else {
    if (!plan_ || !plan_->HasRoom(room)) return false;
    // emplace keeps the first time for a room that was already declared over.
    roomOverAt_.emplace(std::string(room), now);
  }
  actions_.push_back({now, SeatingActionKind::ExamOver, {}, std::string(room), {}, std::string(actor), {}, {}});
  return true;
}

void Seating::Note(const Candidate& candidate, std::string_view text, std::string_view actor, WallTime now) {
  const auto seat = AssignedSeat(candidate);
  actions_.push_back({now, SeatingActionKind::Note, candidate.candidateNumber, seat ? seat->room : std::string(),
                      std::string(text), std::string(actor), {}, {}});
}

std::optional<WallTime> Seating::ExamOverAt(std::string_view room) const {
  // The earlier of the centre's time and the room's time counts. With the centre over at 11:00 and
  // the room at 10:30, the result is 10:30.
  std::optional<WallTime> over = centreOverAt_;
  if (const auto found = roomOverAt_.find(room); found != roomOverAt_.end()) {
    if (!over || found->second < *over) over = found->second;
  }
  return over;
}

void Seating::Restore(const AuditEntry& entry) {
  // An ended exam is restored without checking the room against the plan, unlike DeclareExamOver.
  if (entry.result == audit_result::kEnded) {
    const std::string& room = entry.targetSeat.room;
    if (room.empty()) {
      if (!centreOverAt_) centreOverAt_ = entry.time;
    } else {
      roomOverAt_.emplace(room, entry.time);
    }
    actions_.push_back({entry.time, SeatingActionKind::ExamOver, {}, room, {}, entry.actorAddress, {}, {}});
    return;
  }
  // Entries whose candidate is no longer in the roster are skipped.
  const Candidate* candidate = roster_.Find(entry.candidateNumber);
  if (candidate == nullptr) return;
  // Only a late refusal restores state. Other rejections leave nothing.
  if (entry.result == audit_result::kRejected && entry.reason == ToString(LoginReason::Late)) {
    refusedAsLate_.insert(candidate->candidateNumber);
  } else if (entry.result == audit_result::kAdmitted) {
    Admit(*candidate, entry.actorAddress, entry.time);
  } else if (entry.result == audit_result::kNoted) {
    Note(*candidate, entry.text, entry.actorAddress, entry.time);
  } else if (entry.result == audit_result::kMoved && plan_ &&
             plan_->Find(entry.targetSeat.room, entry.targetSeat.seat) != nullptr) {
    moves_[candidate->candidateNumber] = entry.targetSeat;
    actions_.push_back({entry.time, SeatingActionKind::Moved, candidate->candidateNumber, entry.targetSeat.room,
                        entry.text, entry.actorAddress, entry.assignedSeat, entry.targetSeat});
  }
}

void Seating::Fill(SessionSnapshot& snapshot) const {
  // These pointers go into snapshot.candidates, which this method never resizes, so they stay
  // valid.
  std::map<std::string, CandidateView*, std::less<>> candidateByNumber;
  for (CandidateView& view : snapshot.candidates) {
    const Candidate* candidate = roster_.Find(view.candidateNumber);
    if (candidate == nullptr) continue;
    if (const auto seat = AssignedSeat(*candidate)) {
      view.room = seat->room;
      view.seat = seat->seat;
    }
    view.admitted = IsAdmitted(view.candidateNumber);
    // Once the candidate is present or admitted, the refusal stops being shown.
    view.refusedAsLate = refusedAsLate_.contains(view.candidateNumber) && !view.admitted &&
                         view.status == CandidateStatus::Absent;
    candidateByNumber.emplace(view.candidateNumber, &view);
  }
  snapshot.seatingActions = actions_;
  // Without a plan, the snapshot gets seats and actions but no rooms.
  if (!plan_) return;
  snapshot.hasRoomPlan = true;

  std::map<std::string, const WorkstationView*, std::less<>> workstationByAddress;
  for (WorkstationView& workstation : snapshot.workstations) {
    workstation.seat = SeatAt(workstation.address);
    // Only addresses of workstations in the snapshot are checked, so an unplanned address that
    // never connected is not listed.
    if (workstation.seat.empty()) snapshot.unplannedWorkstations.push_back(workstation.address);
    workstationByAddress.emplace(workstation.address, &workstation);
  }
  // A seat may have two candidates assigned when one was moved onto the seat
  // of another who never came: the one present, else the one moved, counts.
  std::map<SeatKey, const CandidateView*> assignedTo;
  for (const CandidateView& view : snapshot.candidates) {
    if (view.seat.empty()) continue;
    const CandidateView*& holder = assignedTo[SeatKey{view.room, view.seat}];
    // Present counts 2 and moved counts 1. A present candidate who was not moved (2) beats a moved
    // absent one (1). On a tie, the first in roster order stays.
    const auto rank = [this](const CandidateView& candidate) {
      return (candidate.status == CandidateStatus::Present ? 2 : 0) +
             (moves_.contains(candidate.candidateNumber) ? 1 : 0);
    };
    if (holder == nullptr || rank(view) > rank(*holder)) holder = &view;
  }

  std::map<std::string, std::size_t, std::less<>> roomIndex;
  for (const std::string& room : plan_->Rooms()) {
    roomIndex.emplace(room, snapshot.rooms.size());
    RoomView view;
    view.name = room;
    view.examOverAt = ExamOverAt(room);
    snapshot.rooms.push_back(std::move(view));
  }
  for (const PlanSeat& seat : plan_->Seats()) {
    // Rooms were added in plan order, so roomIndex gives each seat's room view.
    RoomView& room = snapshot.rooms[roomIndex.at(seat.room)];
    SeatView view;
    view.seat = seat.seat;
    view.address = seat.address;
    view.row = seat.row;
    view.column = seat.column;
    const auto assignedFound = assignedTo.find(SeatKey{seat.room, seat.seat});
    const CandidateView* assigned = assignedFound == assignedTo.end() ? nullptr : assignedFound->second;
    const auto workstationFound = workstationByAddress.find(seat.address);
    const WorkstationView* workstation =
        workstationFound == workstationByAddress.end() ? nullptr : workstationFound->second;
    const bool connected = workstation != nullptr && workstation->openConnections > 0;
    if (assigned != nullptr) {
      view.candidateNumber = assigned->candidateNumber;
      view.name = assigned->name;
      view.firstLogin = assigned->firstLogin;
      view.refusedAsLate = assigned->refusedAsLate;
      // The seat's candidate is present but logged in elsewhere, so the board shows where.
      if (assigned->status == CandidateStatus::Present && assigned->address != seat.address) {
        view.candidateLoggedInAt = PlanSeatAt(assigned->address);
        view.candidateLoggedInAddress = assigned->address;
      }
    }
    // The order sets precedence. A throttled workstation shows as throttled whoever is on it, and
    // a logged-in one is judged before a merely connected one.
    if (connected && workstation->state == WorkstationState::Throttled) {
      view.state = SeatState::Throttled;
    } else if (connected && workstation->state == WorkstationState::LoggedIn) {
      if (assigned != nullptr && workstation->candidateNumber == assigned->candidateNumber) {
        view.state = SeatState::LoggedIn;
      } else {
        view.state = SeatState::WrongSeat;
        view.occupantNumber = workstation->candidateNumber;
        if (const auto occupant = candidateByNumber.find(workstation->candidateNumber);
            occupant != candidateByNumber.end()) {
          view.occupantName = occupant->second->name;
          if (!occupant->second->seat.empty()) {
            view.occupantAssignedSeat = {occupant->second->room, occupant->second->seat};
          }
        }
      }
    } else if (connected) {
      view.state = assigned != nullptr ? SeatState::AtLoginWindow : SeatState::Unassigned;
    } else if (assigned != nullptr && assigned->firstLogin && assigned->address == seat.address &&
               assigned->status != CandidateStatus::Present) {
      view.since = workstation != nullptr ? workstation->disconnectedAt : std::nullopt;
      const auto over = room.examOverAt;
      view.state = over && view.since && *view.since >= *over ? SeatState::Finished : SeatState::WorkstationDown;
    } else {
      view.state = assigned != nullptr ? SeatState::NotConnected : SeatState::Unassigned;
    }

    ++room.seats;
    if (assigned != nullptr) {
      ++room.assigned;
      if (assigned->status == CandidateStatus::Present) ++room.present;
      if (assigned->status == CandidateStatus::Absent) ++room.absent;
    }
    if (view.state == SeatState::WrongSeat) ++room.wrongSeats;
    if (view.state == SeatState::WorkstationDown) ++room.down;
    if (view.state == SeatState::Finished) ++room.finished;
    room.seatViews.push_back(std::move(view));
  }
}

}  // namespace exam
