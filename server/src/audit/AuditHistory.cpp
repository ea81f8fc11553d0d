/*
 * Lists a session's audit files and replays them as one chain. The files are read whole, in the
 * order SessionAuditFiles gives, and passed to ReplayAuditFiles with Sha256Hex.
 */
#include "audit/AuditHistory.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "audit/AuditRecorder.h"
#include "audit/Sha256.h"

namespace exam {

std::vector<std::filesystem::path> SessionAuditFiles(const std::filesystem::path& first) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::exists(first)) files.push_back(first);
  // The scan stops at the first missing number: with -2 and -4 present but no -3, -4 is not
  // listed. A missing first file does not stop it.
  for (int number = 2; std::filesystem::exists(NumberedAuditPath(first, number)); ++number) {
    files.push_back(NumberedAuditPath(first, number));
  }
  return files;
}

SessionReplay ReplaySessionFiles(const std::filesystem::path& first, std::string_view sessionName) {
  std::vector<AuditFileText> files;
  for (const auto& path : SessionAuditFiles(first)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot read");
    files.push_back({path.string(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  return ReplayAuditFiles(sessionName, files, Sha256Hex);
}

}  // namespace exam
