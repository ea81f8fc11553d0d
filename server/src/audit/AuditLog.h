#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audit/AppendOnlyFile.h"

namespace exam {

// One audit file: a BOM and the header when new, then whole lines.
class AuditLog {
 public:
  // A new file starts with a BOM, so that spreadsheet programs on Chinese
  // Windows read the names, and the header. `wholeBytes`, where a file is
  // continued, is where its last whole line ends: a torn line after it is
  // cut back first. Throws std::runtime_error.
  explicit AuditLog(const std::filesystem::path& path, std::optional<std::uint64_t> wholeBytes = std::nullopt);

  bool IsNew() const { return isNew_; }
  // The line has reached the operating system when this returns true.
  bool AppendLine(std::string_view line) { return file_.Append(line); }
  // Callable from the sync thread; the error text, empty on success.
  std::string SyncFromAnyThread() const { return file_.Sync(); }

  std::uint64_t WholeSize() const { return file_.WholeSize(); }
  const std::filesystem::path& Path() const { return path_; }
  const std::string& LastError() const { return file_.LastError(); }
  // Set when a torn line was found at the end and could not be cut back.
  const std::string& CutBackError() const { return cutBackError_; }

 private:
  std::filesystem::path path_;
  AppendOnlyFile file_;
  bool isNew_ = false;
  std::string cutBackError_;
};

}  // namespace exam
