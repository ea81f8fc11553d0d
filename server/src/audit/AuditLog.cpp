#include "audit/AuditLog.h"

#include <stdexcept>

#include "core/TextEncoding.h"

namespace exam {

AuditLog::AuditLog(const std::filesystem::path& path) : path_(path), file_(path) {
  isNew_ = file_.Size() == 0;
  if (isNew_ && !file_.Append(std::string(kUtf8Bom) + std::string(kAuditCsvHeader))) {
    throw std::runtime_error(path.string() + ": cannot write: " + file_.LastError());
  }
}

bool AuditLog::Append(const AuditEntry& entry) {
  if (!file_.Append(FormatAuditCsvLine(entry))) {
    return false;
  }
  unsynced_ = true;
  return true;
}

bool AuditLog::Sync() {
  unsynced_ = false;
  return file_.Sync().empty();
}

}  // namespace exam
