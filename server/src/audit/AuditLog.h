#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audit/AppendOnlyFile.h"
#include "core/AuditLine.h"

namespace exam {

class AuditLog {
 public:
  // A new file starts with a BOM, so that spreadsheet programs on Chinese
  // Windows read the names, and the header. Throws std::runtime_error.
  explicit AuditLog(const std::filesystem::path& path);

  bool IsNew() const { return isNew_; }
  // The line has reached the operating system when this returns true.
  bool Append(const AuditEntry& entry);
  bool NeedsSync() const { return unsynced_; }
  // Callable from the sync thread; the error text, empty on success.
  std::string SyncFromAnyThread() const { return file_.Sync(); }
  bool Sync();

  const std::filesystem::path& Path() const { return path_; }
  const std::string& LastError() const { return file_.LastError(); }

 private:
  std::filesystem::path path_;
  AppendOnlyFile file_;
  bool unsynced_ = false;
  bool isNew_ = false;
};

}  // namespace exam
