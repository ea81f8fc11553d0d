#include "board/BoardRooms.h"

#include <algorithm>

#include "board/RoomJson.h"

namespace exam {

bool BoardRooms::Apply(SessionSnapshot& snapshot) {
  hasPlan_ = snapshot.hasRoomPlan;
  rooms_ = std::move(snapshot.rooms);
  actions_ = std::move(snapshot.seatingActions);
  nlohmann::json json = RoomsJson(rooms_, snapshot.unplannedWorkstations, actions_);
  // The seats carry no clock of their own, so equal text means nothing changed.
  std::string dumped = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (dumped == dumped_) return false;
  json_ = std::move(json);
  dumped_ = std::move(dumped);
  return true;
}

const RoomView* BoardRooms::Find(std::string_view name) const {
  const auto found = std::find_if(rooms_.begin(), rooms_.end(), [&](const RoomView& room) { return room.name == name; });
  return found == rooms_.end() ? nullptr : &*found;
}

}  // namespace exam
