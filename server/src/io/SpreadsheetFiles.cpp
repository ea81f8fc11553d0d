/*
 * Reads a spreadsheet file whole in binary mode, so the parsers see the exact bytes, and passes
 * the roster and room plan parsers to LoadSpreadsheetFile, which puts the file's name on their
 * errors.
 */
#include "io/SpreadsheetFiles.h"

#include <fstream>
#include <iterator>

namespace exam {

std::string ReadSpreadsheetBytes(const std::filesystem::path& path, std::string_view what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw FileError(path.string(), 0, "cannot open " + std::string(what));
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // bad() catches only a failed read; reaching the end of the file is the normal stop.
  if (file.bad()) throw FileError(path.string(), 0, "cannot read " + std::string(what));
  return bytes;
}

Roster ReadRosterFile(const std::filesystem::path& path) {
  return LoadSpreadsheetFile(path, "roster file", [](std::string_view bytes) { return Roster::Parse(bytes); });
}

RoomPlan ReadRoomPlanFile(const std::filesystem::path& path) {
  return LoadSpreadsheetFile(path, "room plan", [](std::string_view bytes) { return RoomPlan::Parse(bytes); });
}

}  // namespace exam
