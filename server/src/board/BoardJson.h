#pragma once

// The board's JSON: the whole state for GET /api/state and a new viewer, and
// the updates pushed to viewers. ID-card numbers arrive masked from the session.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/BoardState.h"

namespace exam {

nlohmann::json CandidateJson(const BoardCandidate& candidate);
nlohmann::json WorkstationJson(const BoardWorkstation& workstation);
nlohmann::json EventJson(const BoardEvent& event);
nlohmann::json SessionJson(const BoardState& state, WallTime now);
nlohmann::json CountsJson(const BoardCounts& counts, WallTime now);

// What changed after a revision, copied out of the state so that it can be
// turned into JSON on another thread while the state moves on.
struct BoardChanges {
  bool whole = false;  // everything, for a new viewer
  BoardRevision upTo = 0;
  BoardCounts counts;
  std::vector<BoardCandidate> candidates;
  std::vector<BoardWorkstation> workstations;
  std::vector<BoardEvent> events;
  // The rooms, whole, when they changed (or for a new viewer); null otherwise.
  nlohmann::json rooms;
};
BoardChanges CollectChanges(const BoardState& state, BoardRevision since);
// {"type":"state", ...} when whole, else {"type":"update", ...}.
nlohmann::json ChangesJson(const BoardChanges& changes, WallTime now);

// {"type":"state", ...}: everything the board shows.
nlohmann::json StateJson(const BoardState& state, WallTime now);
// {"type":"update", ...}: the rows and events changed after `since`.
nlohmann::json UpdateJson(const BoardState& state, BoardRevision since, WallTime now);

// Never throws: bytes that are not UTF-8 become U+FFFD.
std::string DumpJson(const nlohmann::json& json);

}  // namespace exam
