#pragma once

// The rooms in the board's JSON: each room's counts and seats for the plan
// page, the projector and the printed record, and what invigilators did.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/RoomSnapshot.h"

namespace exam {

// What a reader of a room may see: the projector on the wall gets no names
// unless the operator allowed them.
enum class RoomAudience { Invigilators, Projector, ProjectorWithNames };

nlohmann::json SeatJson(const SeatView& seat, RoomAudience audience);
nlohmann::json RoomJson(const RoomView& room, RoomAudience audience);
nlohmann::json SeatingActionJson(const SeatingAction& action);

// All rooms, the workstations in no plan, and the invigilators' actions.
nlohmann::json RoomsJson(const std::vector<RoomView>& rooms, const std::vector<std::string>& unplanned,
                         const std::vector<SeatingAction>& actions);

// One room's page: the room, and for invigilators its actions and the
// centre-wide exam over.
nlohmann::json RoomStateJson(const RoomView& room, const std::vector<SeatingAction>& actions, RoomAudience audience,
                             WallTime now);

// The body of a move: {"room": "…", "seat": "…", "reason": "…"}; empty
// error when fine.
struct MoveRequest {
  std::string room;
  std::string seat;
  std::string reason;
  std::string error;
};
MoveRequest ReadMoveRequest(std::string_view body);

}  // namespace exam
