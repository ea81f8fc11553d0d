#pragma once

// The spreadsheet files read from disk, for the adapters that start the
// server, check it and reload the plan: the bytes read whole here, decoded
// and read row by row by the parsers (common/, core/), and any FileError of
// theirs given the file's name. The core parses bytes only.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/FileProblem.h"
#include "core/RoomPlan.h"
#include "core/Roster.h"

namespace exam {

// The whole file; throws FileError "FILE: cannot open WHAT" (or read).
std::string ReadSpreadsheetBytes(const std::filesystem::path& path, std::string_view what);

// `parse(bytes)` on the file's bytes; a FileError it throws comes out as
// "FILE:LINE: reason" (or "FILE: reason").
template <typename Parse>
auto LoadSpreadsheetFile(const std::filesystem::path& path, std::string_view what, Parse parse) {
  const std::string bytes = ReadSpreadsheetBytes(path, what);
  try {
    return parse(std::string_view(bytes));
  } catch (const FileError& error) {
    throw FileError(path.string(), error.Line(), error.Reason());
  }
}

// Throw FileError naming the file.
Roster ReadRosterFile(const std::filesystem::path& path);
RoomPlan ReadRoomPlanFile(const std::filesystem::path& path);

}  // namespace exam
