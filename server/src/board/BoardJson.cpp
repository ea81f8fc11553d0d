/*
 * Turns the board's state into the JSON that pages read and the push channel sends. CollectChanges
 * copies counts, every row and event whose revision is newer than a given one, and the rooms when
 * a plan exists; ChangesJson renders that copy as one message. Because the copy is separate from
 * the state, the hub collects on the loop and renders on another thread. Revision 0 stands for the
 * whole state.
 */
#include "board/BoardJson.h"

namespace exam {
namespace {

using nlohmann::json;

// A missing time becomes JSON null, not an empty string.
json TimeJson(const std::optional<WallTime>& time) { return time ? json(FormatIsoTimestamp(*time)) : json(nullptr); }

json SeatKeyJson(const SeatKey& seat) {
  // A default json is null, so an empty seat key shows as null.
  return seat.Empty() ? json() : json{{"room", seat.room}, {"seat", seat.seat}};
}

}  // namespace

// Only the masked ID card number goes out; notes keep their stored order, with the actor under
// "by".
json CandidateJson(const BoardCandidate& candidate) {
  const CandidateView& view = candidate.view;
  json notes = json::array();
  for (const BoardNote& note : candidate.notes) {
    notes.push_back({{"time", FormatIsoTimestamp(note.time)}, {"text", note.text}, {"by", note.actor}});
  }
  return {{"candidateNumber", view.candidateNumber},
          {"name", view.name},
          {"idCard", view.maskedIdCardNumber},
          {"status", ToString(view.status)},
          {"workstation", view.address},
          {"firstLogin", TimeJson(view.firstLogin)},
          {"lastLogin", TimeJson(view.lastLogin)},
          {"failedAttempts", view.failedAttempts},
          {"notes", std::move(notes)}};
}

// disconnectedAt is null unless the workstation is Disconnected, whatever time is kept.
json WorkstationJson(const BoardWorkstation& workstation) {
  const WorkstationView& view = workstation.view;
  return {{"address", view.address},
          {"state", ToString(view.state)},
          {"candidateNumber", view.candidateNumber},
          {"connections", view.openConnections},
          {"connectedSince", FormatIsoTimestamp(view.connectedSince)},
          {"disconnectedAt", view.state == WorkstationState::Disconnected ? TimeJson(view.disconnectedAt) : json()},
          {"failuresLastMinute", view.failuresLastMinute}};
}

// Each of the three seats is null when empty (SeatKeyJson).
json EventJson(const BoardEvent& event) {
  return {{"id", event.id},
          {"time", FormatIsoTimestamp(event.time)},
          {"kind", ToString(event.kind)},
          {"address", event.address},
          {"candidateNumber", event.candidateNumber},
          {"text", event.text},
          {"actor", event.actor},
          {"workstationSeat", SeatKeyJson(event.workstationSeat)},
          {"assignedSeat", SeatKeyJson(event.assignedSeat)},
          {"targetSeat", SeatKeyJson(event.targetSeat)},
          {"lateEntryUntil", event.lateEntryUntil},
          {"alert", event.alert},
          {"dismissed", event.dismissed},
          {"repeats", event.repeats}};
}

json SessionJson(const BoardState& state, WallTime now) { return CountsJson(state.Counts(), now); }

json CountsJson(const BoardCounts& counts, WallTime now) {
  return {{"roster", counts.rosterPath},
          {"startTime", FormatIsoTimestamp(counts.startTime)},
          {"now", FormatIsoTimestamp(now)},
          {"expected", counts.expected},
          {"present", counts.present},
          {"absent", counts.absent},
          {"left", counts.left},
          {"workstationsConnected", counts.workstationsConnected}};
}

// Counts are always copied whole; rows and events must be newer than `since`. For example, with
// since 7 and the state at revision 10, rows at 8, 9 and 10 are copied, one at 7 is not, and upTo
// is 10.
BoardChanges CollectChanges(const BoardState& state, BoardRevision since) {
  BoardChanges changes;
  changes.whole = since == 0;
  changes.upTo = state.Revision();
  changes.counts = state.Counts();
  for (const BoardCandidate& candidate : state.Candidates()) {
    if (candidate.revision > since) changes.candidates.push_back(candidate);
  }
  for (const auto& [address, workstation] : state.Workstations()) {
    if (workstation.revision > since) changes.workstations.push_back(workstation);
  }
  for (const BoardEvent& event : state.Events()) {
    if (event.revision > since) changes.events.push_back(event);
  }
  // Rooms are copied only for a whole message or when they changed after `since`.
  if (state.Rooms().HasPlan() && (changes.whole || state.RoomsRevision() > since)) {
    changes.rooms = state.Rooms().Json();
  }
  return changes;
}

json ChangesJson(const BoardChanges& changes, WallTime now) {
  json candidates = json::array();
  for (const BoardCandidate& candidate : changes.candidates) candidates.push_back(CandidateJson(candidate));
  json workstations = json::array();
  for (const BoardWorkstation& workstation : changes.workstations) workstations.push_back(WorkstationJson(workstation));
  json events = json::array();
  for (const BoardEvent& event : changes.events) events.push_back(EventJson(event));
  json result = {{"type", changes.whole ? "state" : "update"},
                 {"revision", changes.upTo},
                 {"session", CountsJson(changes.counts, now)},
                 {"candidates", std::move(candidates)},
                 {"workstations", std::move(workstations)},
                 {"events", std::move(events)}};
  // The rooms object's keys join the top level, and a key named like one above replaces it.
  if (changes.rooms.is_object()) result.update(changes.rooms);
  return result;
}

json StateJson(const BoardState& state, WallTime now) { return ChangesJson(CollectChanges(state, 0), now); }

json UpdateJson(const BoardState& state, BoardRevision since, WallTime now) {
  BoardChanges changes = CollectChanges(state, since);
  // Forcing whole off makes the type "update" even from revision 0; rooms were still copied
  // because CollectChanges saw it as whole.
  changes.whole = false;
  return ChangesJson(changes, now);
}

// Compact output with non-ASCII text left as UTF-8; invalid UTF-8 in a string is replaced instead
// of throwing.
std::string DumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace exam
