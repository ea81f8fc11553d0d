#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace exam {

using WallTime = std::chrono::system_clock::time_point;

// Local time with its UTC offset, e.g. 2024-06-01T09:00:01.123+08:00.
std::string FormatIsoTimestamp(WallTime time);

// The inverse of FormatIsoTimestamp; nullopt for anything else.
std::optional<WallTime> ParseIsoTimestamp(std::string_view text);

// Local time for people, e.g. 2024-06-01 09:00:01.
std::string FormatReadableTime(WallTime time);

}  // namespace exam
