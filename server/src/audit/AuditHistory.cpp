#include "audit/AuditHistory.h"

#include <fstream>
#include <string>

#include "audit/AuditRecorder.h"

namespace exam {

std::vector<std::filesystem::path> SessionAuditFiles(const std::filesystem::path& first) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::exists(first)) files.push_back(first);
  for (int number = 2; std::filesystem::exists(NumberedAuditPath(first, number)); ++number) {
    files.push_back(NumberedAuditPath(first, number));
  }
  return files;
}

std::vector<std::string> ReadSessionAuditLines(const std::filesystem::path& first) {
  std::vector<std::string> lines;
  for (const auto& file : SessionAuditFiles(first)) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<LoggedLogin> ReadDurableLogins(const std::filesystem::path& first) {
  return DurableLoginsFromAuditLines(ReadSessionAuditLines(first));
}

}  // namespace exam
