#pragma once

// The rooms as the board keeps them between snapshots: the latest rooms,
// the workstations in no plan and the invigilators' seating actions, with
// their JSON built once per change for every reader.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/SessionSnapshot.h"

namespace exam {

class BoardRooms {
 public:
  // Takes the snapshot's rooms; true when anything a reader sees changed.
  bool Apply(SessionSnapshot& snapshot);

  bool HasPlan() const { return hasPlan_; }
  const std::vector<RoomView>& Rooms() const { return rooms_; }
  const RoomView* Find(std::string_view name) const;
  const std::vector<SeatingAction>& Actions() const { return actions_; }
  // {"rooms": [...], "unplannedWorkstations": [...], "seatingActions": [...]}
  const nlohmann::json& Json() const { return json_; }

 private:
  bool hasPlan_ = false;
  std::vector<RoomView> rooms_;
  std::vector<SeatingAction> actions_;
  nlohmann::json json_ = nlohmann::json::object();
  std::string dumped_;
};

}  // namespace exam
