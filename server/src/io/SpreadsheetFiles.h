#pragma once

// The roster and the room plan read from their files, for the adapters that
// start the server, check it and reload the plan; the core parses bytes only.

#include <filesystem>

#include "core/RoomPlan.h"
#include "core/Roster.h"

namespace exam {

// Throw std::runtime_error "FILE:LINE: reason" (or "FILE: reason").
Roster ReadRosterFile(const std::filesystem::path& path);
RoomPlan ReadRoomPlanFile(const std::filesystem::path& path);

}  // namespace exam
