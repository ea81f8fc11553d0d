#include "io/SpreadsheetFiles.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/CsvReader.h"

namespace exam {
namespace {

std::string ReadWholeFile(const std::filesystem::path& path, const std::string& what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path.string() + ": cannot open " + what);
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw std::runtime_error(path.string() + ": cannot read " + what);
  return bytes;
}

[[noreturn]] void ThrowAt(const std::filesystem::path& path, int line, const std::string& reason) {
  const std::string where = line > 0 ? path.string() + ":" + std::to_string(line) : path.string();
  throw std::runtime_error(where + ": " + reason);
}

}  // namespace

Roster ReadRosterFile(const std::filesystem::path& path) {
  const std::string bytes = ReadWholeFile(path, "roster file");
  try {
    return Roster::Parse(bytes);
  } catch (const RosterError& error) {
    ThrowAt(path, error.Line(), error.Reason());
  }
}

RoomPlan ReadRoomPlanFile(const std::filesystem::path& path) {
  const std::string bytes = ReadWholeFile(path, "room plan");
  try {
    return RoomPlan::Parse(bytes);
  } catch (const CsvError& error) {
    ThrowAt(path, error.Line(), error.Reason());
  }
}

}  // namespace exam
