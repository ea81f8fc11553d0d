#pragma once

// The command line's rooms and seats turned into what the session needs,
// and what `--check` and the start-up say about them.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "core/RoomPlan.h"
#include "core/Seating.h"

namespace exam {

// The plan named by --rooms, nullopt without it. Throws std::runtime_error
// "FILE:LINE: reason", which stops the start-up.
std::optional<RoomPlan> LoadRoomPlan(const ServerOptions& options);

SeatingPolicy SeatingPolicyFor(const ServerOptions& options, WallTime started);

// --check's lines about room and seat columns and the plan; returns how
// many warnings it printed.
std::size_t PrintSeatingCheck(std::ostream& out, const ServerOptions& options, const Roster& roster,
                              const RoomPlan* plan);

std::vector<std::string> SeatingStartupLines(const ServerOptions& options, const Roster& roster,
                                             const RoomPlan* plan);

}  // namespace exam
