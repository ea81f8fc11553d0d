#pragma once

// Reads back what earlier runs of the same session wrote, so that a restart
// during the exam keeps the attendance of the whole session, and --replay
// can say what the files hold.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/AuditReplay.h"

namespace exam {

// The session's audit files that exist: the first one, then -2, -3, ...
std::vector<std::filesystem::path> SessionAuditFiles(const std::filesystem::path& first);

// Every file of the session, replayed; the chain starts from `sessionName`.
SessionReplay ReplaySessionFiles(const std::filesystem::path& first, std::string_view sessionName);

}  // namespace exam
