#pragma once

// Reads back what earlier runs of the same session wrote, so that a restart
// during the exam keeps the attendance of the whole session.

#include <filesystem>
#include <string>
#include <vector>

#include "core/AuditLine.h"

namespace exam {

// The session's audit files that exist: the first one, then -2, -3, ...
std::vector<std::filesystem::path> SessionAuditFiles(const std::filesystem::path& first);

std::vector<LoggedLogin> ReadDurableLogins(const std::filesystem::path& first);

// Every line of the session's audit files, in the order they were written.
std::vector<std::string> ReadSessionAuditLines(const std::filesystem::path& first);

}  // namespace exam
