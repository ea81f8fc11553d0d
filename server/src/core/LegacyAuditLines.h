#pragma once

// The files written before the audit log had typed columns: their values
// travelled in the English `detail`, and this is the one place that still
// reads it, so that a session begun with such a file continues after an
// upgrade. Nothing writes this form any more.

#include <optional>

#include "core/AuditLine.h"
#include "core/RoomPlan.h"

namespace exam {

// Fills the typed columns that an eight-column line carried in its detail:
// a move's target seat (matched against the plan's seats, since room names
// may hold anything), the room of an exam over, a note's text.
void UpgradeLegacyEntry(AuditEntry& entry, const RoomPlan* plan);

// A revocation's accepted login, named by its time in the detail.
std::optional<WallTime> LegacyRevokedLoginTime(const AuditEntry& entry);

}  // namespace exam
