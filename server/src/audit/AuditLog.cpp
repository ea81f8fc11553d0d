/*
 * Opens one audit file and cuts a torn tail back to the given whole size. An empty file then gets
 * the BOM and the CSV header in a single append.
 */
#include "audit/AuditLog.h"

#include <stdexcept>

#include "core/AuditLine.h"
#include "common/TextEncoding.h"

namespace exam {

AuditLog::AuditLog(const std::filesystem::path& path, std::optional<std::uint64_t> wholeBytes)
    : path_(path), file_(path) {
  if (wholeBytes && file_.Size() > *wholeBytes) cutBackError_ = file_.CutBackTo(*wholeBytes);
  // This is checked after the cut, so a file cut back to zero bytes counts as new and gets the
  // header again.
  isNew_ = file_.Size() == 0;
  if (isNew_ && !file_.Append(std::string(kUtf8Bom) + std::string(kAuditCsvHeader))) {
    throw std::runtime_error(path.string() + ": cannot write: " + file_.LastError());
  }
}

}  // namespace exam
