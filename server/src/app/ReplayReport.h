#pragma once

#include <string>
#include <string_view>

#include "core/AuditReplay.h"
#include "core/SessionSnapshot.h"

namespace exam {

// What --replay prints: a summary, one line per candidate (present or
// absent, the second word the candidate number), every problem, a verdict.
std::string ReplayReport(std::string_view sessionName, const SessionReplay& replay, const SessionSnapshot& snapshot);

}  // namespace exam
