#pragma once

// The board's JSON: the whole state for GET /api/state and a new viewer, and
// the updates pushed to viewers. ID-card numbers arrive masked from the session.

#include <string>

#include <nlohmann/json.hpp>

#include "board/BoardState.h"

namespace exam {

nlohmann::json CandidateJson(const BoardCandidate& candidate);
nlohmann::json WorkstationJson(const BoardWorkstation& workstation);
nlohmann::json EventJson(const BoardEvent& event);
nlohmann::json SessionJson(const BoardState& state, WallTime now);

// {"type":"state", ...}: everything the board shows.
nlohmann::json StateJson(const BoardState& state, WallTime now);
// {"type":"update", ...}: the rows and events changed after `since`.
nlohmann::json UpdateJson(const BoardState& state, BoardRevision since, WallTime now);

// Never throws: bytes that are not UTF-8 become U+FFFD.
std::string DumpJson(const nlohmann::json& json);

}  // namespace exam
