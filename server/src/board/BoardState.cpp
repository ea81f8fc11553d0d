/*
 * Keeps the board's view of the session by merging snapshots with session events. ApplySnapshot
 * overwrites the counts and updates candidate and workstation rows in place, stamping only rows
 * that changed with a new value of one shared revision counter; OnSessionEvent turns events into
 * log entries, alerts and notes. Log entries get rising ids and sit oldest first in a deque;
 * alerts are indexed by kind and workstation address, so a repeat adds to the standing one, and
 * trimming never drops an alert still standing. DismissAlert ends an alert's standing, after which
 * a trim may drop it.
 */
#include "board/BoardState.h"

#include <algorithm>
#include <iterator>

#include "common/TextEncoding.h"

namespace exam {
namespace {

// The candidate number is the key rows are found by, so it is not compared; a difference in any
// listed field gives the row a new revision.
bool SameRow(const CandidateView& a, const CandidateView& b) {
  return a.status == b.status && a.address == b.address && a.firstLogin == b.firstLogin &&
         a.lastLogin == b.lastLogin && a.failedAttempts == b.failedAttempts && a.name == b.name &&
         a.maskedIdCardNumber == b.maskedIdCardNumber;
}

// The address is the map's key and is left out.
bool SameRow(const WorkstationView& a, const WorkstationView& b) {
  return a.state == b.state && a.openConnections == b.openConnections && a.connectedSince == b.connectedSince &&
         a.disconnectedAt == b.disconnectedAt && a.candidateNumber == b.candidateNumber &&
         a.failuresLastMinute == b.failuresLastMinute;
}

}  // namespace

std::string_view ToString(BoardEventKind kind) {
  switch (kind) {
    case BoardEventKind::Login: return "login";
    case BoardEventKind::Refused: return "refused";
    case BoardEventKind::HeldElsewhere: return "second-seat";
    case BoardEventKind::Throttled: return "throttled";
    case BoardEventKind::Disconnected: return "disconnected";
    case BoardEventKind::Revoked: return "revoked";
    case BoardEventKind::Release: return "release";
    case BoardEventKind::Note: return "note";
    case BoardEventKind::Dismissed: return "dismissed";
    case BoardEventKind::Late: return "late";
    case BoardEventKind::WrongSeat: return "wrong-seat";
    case BoardEventKind::Moved: return "moved";
    case BoardEventKind::Admitted: return "admitted";
    case BoardEventKind::ExamOver: return "exam-over";
    case BoardEventKind::PlanReloaded: return "plan";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

BoardState::BoardState(SessionSnapshot snapshot, WallTime takenAt) { ApplySnapshot(std::move(snapshot), takenAt); }

void BoardState::ApplySnapshot(SessionSnapshot snapshot, WallTime takenAt) {
  // Counts are overwritten on every snapshot and take no revision of their own.
  counts_.rosterPath = std::move(snapshot.rosterPath);
  counts_.startTime = snapshot.startTime;
  counts_.expected = snapshot.expected;
  counts_.present = snapshot.present;
  counts_.absent = snapshot.absent;
  // Those who logged in this session but hold no seat now: 30 attended and 27 present give 3.
  counts_.left = snapshot.attended - snapshot.present;
  counts_.workstationsConnected = snapshot.workstationsConnected;
  // The rooms take a revision only when Apply reports a change, and RoomsRevision then equals it.
  if (rooms_.Apply(snapshot)) roomsRevision_ = ++revision_;

  for (CandidateView& view : snapshot.candidates) {
    const auto found = indexByNumber_.find(view.candidateNumber);
    if (found == indexByNumber_.end()) {
      // A number not seen before is appended in snapshot order and its index recorded; rows
      // missing from a later snapshot stay as they were.
      indexByNumber_.emplace(view.candidateNumber, candidates_.size());
      candidates_.push_back(BoardCandidate{std::move(view), {}, ++revision_});
    } else if (BoardCandidate& row = candidates_[found->second]; !SameRow(row.view, view)) {
      row.view = std::move(view);
      row.revision = ++revision_;
    }
  }
  for (WorkstationView& view : snapshot.workstations) {
    const auto found = workstations_.find(view.address);
    if (found == workstations_.end()) {
      if (view.state == WorkstationState::Throttled) {
        // countsAsRepeat is false, so an alert already standing from a throttled login at this
        // address is not counted again.
        RaiseAlert(BoardEventKind::Throttled, takenAt, view.address, {}, {}, false);
      }
      // The key is copied first because view is moved in the same call and the order in which
      // emplace's arguments are evaluated is unspecified.
      std::string address = view.address;
      workstations_.emplace(std::move(address), BoardWorkstation{std::move(view), ++revision_});
    } else if (BoardWorkstation& row = found->second; !SameRow(row.view, view)) {
      // A workstation that starts being throttled raises an alert even when
      // no throttled request has come yet: the tenth failure blocks it.
      if (view.state == WorkstationState::Throttled && row.view.state != WorkstationState::Throttled) {
        // Compared with the row's old state before it is replaced, so only the change into
        // Throttled raises the alert.
        RaiseAlert(BoardEventKind::Throttled, takenAt, view.address, {}, {}, false);
      }
      row.view = std::move(view);
      row.revision = ++revision_;
    }
  }
}

// What the board shows of a typed candidate number: the roster's numbers
// whole; anything else may be an ID-card number typed into the wrong box,
// and is shown masked except its last four characters.
std::string BoardState::ShownCandidateNumber(std::string_view typed) const {
  // A roster number is shown whole, escaped.
  if (HasCandidate(typed)) return EscapeBytes(typed);
  constexpr std::size_t kShown = 4;
  if (typed.size() <= kShown) return EscapeBytes(typed);
  // Counted in bytes before escaping: "ABCDEFGH" becomes "****EFGH", while four characters or
  // fewer are shown whole.
  return std::string(typed.size() - kShown, '*') + EscapeBytes(typed.substr(typed.size() - kShown));
}

void BoardState::OnSessionEvent(const SessionEvent& event) {
  // Computed once from the typed value and used by every branch that names a candidate.
  const std::string candidateNumber = ShownCandidateNumber(event.candidateNumber);
  // The pages say where and who from these fields, never from the detail.
  const auto typed = [&event](BoardEvent* shown) {
    // RaiseAlert returns nullptr when nothing changed, so the seat fields are copied only onto an
    // event that exists.
    if (shown == nullptr) return;
    shown->actor = event.actorAddress;
    shown->workstationSeat = event.workstationSeat;
    shown->assignedSeat = event.assignedSeat;
    shown->targetSeat = event.targetSeat;
    shown->lateEntryUntil = event.lateEntryUntil;
  };
  switch (event.kind) {
    case SessionEventKind::LoginJudged:
      // Checked before acceptance, so even an accepted login at a wrong or unplanned workstation
      // shows as a WrongSeat alert rather than a Login entry.
      if (event.reason == LoginReason::WrongSeat || event.reason == LoginReason::UnplannedWorkstation) {
        typed(RaiseAlert(BoardEventKind::WrongSeat, event.time, event.workstationAddress, candidateNumber, {}));
      } else if (event.accepted) {
        typed(&AddEvent(BoardEventKind::Login, event.time, event.workstationAddress, candidateNumber, {}));
      } else if (event.reason == LoginReason::HeldElsewhere) {
        typed(RaiseAlert(BoardEventKind::HeldElsewhere, event.time, event.workstationAddress, candidateNumber, {}));
      } else if (event.reason == LoginReason::Late) {
        typed(RaiseAlert(BoardEventKind::Late, event.time, event.workstationAddress, candidateNumber, {}));
      } else if (event.reason == LoginReason::Throttled) {
        // The throttling alert names no candidate and gets no seat fields; a repeat adds to the
        // workstation's standing throttled alert.
        RaiseAlert(BoardEventKind::Throttled, event.time, event.workstationAddress, {}, {});
      } else if (!event.aggregated) {
        typed(&AddEvent(BoardEventKind::Refused, event.time, event.workstationAddress, candidateNumber,
                        std::string(ToString(event.reason))));
      }
      return;
    case SessionEventKind::ConnectionClosed: {
      // The snapshot still shows the workstation as it was before the close.
      const auto found = workstations_.find(event.workstationAddress);
      // Logged only when the workstation had a logged-in candidate and this was its last open
      // connection; the candidate number comes from the row, not from the event.
      if (found != workstations_.end() && found->second.view.state == WorkstationState::LoggedIn &&
          found->second.view.openConnections <= 1) {
        AddEvent(BoardEventKind::Disconnected, event.time, event.workstationAddress, found->second.view.candidateNumber, {});
      }
      return;
    }
    case SessionEventKind::LoginRevoked:
      typed(&AddEvent(BoardEventKind::Revoked, event.time, event.workstationAddress, candidateNumber, {}));
      return;
    case SessionEventKind::LoginReleased:
      typed(&AddEvent(BoardEventKind::Release, event.time, event.workstationAddress, candidateNumber, event.text));
      return;
    case SessionEventKind::NoteAdded:
      // The note joins the candidate's row only for a roster number; the log entry is written
      // either way, under the invigilator's address.
      if (BoardCandidate* row = FindCandidate(event.candidateNumber)) {
        row->notes.push_back(BoardNote{event.time, event.text, event.actorAddress});
        row->revision = ++revision_;
      }
      typed(&AddEvent(BoardEventKind::Note, event.time, event.actorAddress, candidateNumber, event.text));
      return;
    case SessionEventKind::AlertDismissed:
      typed(&AddEvent(BoardEventKind::Dismissed, event.time, event.actorAddress, {}, event.text));
      return;
    case SessionEventKind::LoginHeld:  // the rows show it at the next refresh
    case SessionEventKind::ConnectionOpened:
    case SessionEventKind::ConnectionRefused:
    case SessionEventKind::LinesAggregated:
      return;
    case SessionEventKind::CandidateMoved:
      typed(&AddEvent(BoardEventKind::Moved, event.time, event.actorAddress, candidateNumber, event.text));
      return;
    case SessionEventKind::LateEntryAdmitted:
      typed(&AddEvent(BoardEventKind::Admitted, event.time, event.actorAddress, candidateNumber, {}));
      return;
    case SessionEventKind::ExamOver:
      typed(&AddEvent(BoardEventKind::ExamOver, event.time, event.actorAddress, {}, {}));
      return;
    // A failed reload is logged under the same kind as a successful one; only the detail tells
    // them apart.
    case SessionEventKind::PlanReloaded:
    case SessionEventKind::PlanReloadFailed:
      // The server's own message about the file, shown as it is.
      typed(&AddEvent(BoardEventKind::PlanReloaded, event.time, event.actorAddress, {}, event.detail));
      return;
  }
}

BoardCandidate* BoardState::FindCandidate(std::string_view candidateNumber) {
  // The map's key type is std::string, so the view is copied for the lookup; the pointer lasts
  // until candidates_ grows.
  const auto found = indexByNumber_.find(std::string(candidateNumber));
  return found == indexByNumber_.end() ? nullptr : &candidates_[found->second];
}

bool BoardState::HasCandidate(std::string_view candidateNumber) const {
  return indexByNumber_.find(std::string(candidateNumber)) != indexByNumber_.end();
}

bool BoardState::AnyThrottled() const {
  return std::any_of(workstations_.begin(), workstations_.end(),
                     [](const auto& entry) { return entry.second.view.state == WorkstationState::Throttled; });
}

BoardEvent* BoardState::FindEvent(std::uint64_t id) {
  // Ids rise along the log, so it is searched by halves.
  const auto found = std::lower_bound(events_.begin(), events_.end(), id,
                                      [](const BoardEvent& event, std::uint64_t wanted) { return event.id < wanted; });
  return found != events_.end() && found->id == id ? &*found : nullptr;
}

bool BoardState::IsStandingAlert(std::uint64_t alertId) const {
  // The map is keyed by kind and address, so finding by id walks every standing alert.
  return std::any_of(standingAlertIds_.begin(), standingAlertIds_.end(),
                     [alertId](const auto& entry) { return entry.second == alertId; });
}

bool BoardState::DismissAlert(std::uint64_t alertId, std::string& description) {
  // Checking the standing set first makes an id already dismissed, or one that was never an alert,
  // return false.
  if (!IsStandingAlert(alertId)) return false;
  BoardEvent* alert = FindEvent(alertId);
  if (alert == nullptr) return false;
  alert->dismissed = true;
  alert->revision = ++revision_;
  standingAlertIds_.erase({alert->kind, alert->address});
  // E.g. "alert 7: throttled at <address>, 3 times"; " as <number>" appears only when the alert
  // names a candidate, and the count only past one.
  description = "alert " + std::to_string(alertId) + ": " + std::string(ToString(alert->kind)) + " at " +
                alert->address + (alert->candidateNumber.empty() ? "" : " as " + alert->candidateNumber) +
                (alert->repeats > 1 ? ", " + std::to_string(alert->repeats) + " times" : "");
  return true;
}

BoardEvent& BoardState::AddEvent(BoardEventKind kind, WallTime time, std::string_view address,
                                 std::string_view candidateNumber, std::string text) {
  // Trimming before adding leaves room for this event within the limit.
  TrimEvents();
  BoardEvent& event = events_.emplace_back();
  // Ids start at 1 and rise by one per event, which the binary search in FindEvent relies on.
  event.id = nextEventId_++;
  event.time = time;
  event.kind = kind;
  event.address = std::string(address);
  event.candidateNumber = std::string(candidateNumber);
  event.text = std::move(text);
  event.revision = ++revision_;
  // Callers use the reference at once; a later trim may erase the event.
  return event;
}

BoardEvent* BoardState::RaiseAlert(BoardEventKind kind, WallTime time, std::string_view address,
                                   std::string_view candidateNumber, std::string text, bool countsAsRepeat) {
  const auto standing = standingAlertIds_.find({kind, std::string(address)});
  if (standing != standingAlertIds_.end()) {
    if (BoardEvent* alert = FindEvent(standing->second)) {
      // A standing alert that is not to be counted again yields nullptr, and the caller writes no
      // seat fields.
      if (!countsAsRepeat) return nullptr;
      ++alert->repeats;
      // The time only moves forward, and a repeat without a candidate number keeps the earlier
      // one.
      alert->time = std::max(alert->time, time);
      if (!candidateNumber.empty()) alert->candidateNumber = std::string(candidateNumber);
      alert->revision = ++revision_;
      return alert;
    }
  }
  // Also reached when the standing id's event cannot be found; the map entry is then pointed at
  // the new alert.
  BoardEvent& alert = AddEvent(kind, time, address, candidateNumber, std::move(text));
  alert.alert = true;
  standingAlertIds_[{kind, std::string(address)}] = alert.id;
  return &alert;
}

// Keeps the last kKeptEvents events; standing alerts are never dropped.
void BoardState::TrimEvents() {
  // One below kKeptEvents, leaving room for the event about to be added, plus one slot per
  // standing alert: with 3 standing, at most 202 events remain before the add.
  const std::size_t limit = kKeptEvents - 1 + standingAlertIds_.size();
  auto next = events_.begin();
  while (events_.size() > limit && next != events_.end()) {
    // Walks from the oldest, skipping standing alerts and erasing everything else, dismissed
    // alerts included, until the size is within the limit or the end is reached.
    next = next->alert && !next->dismissed ? std::next(next) : events_.erase(next);
  }
}

}  // namespace exam
