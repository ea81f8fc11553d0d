#pragma once

// An append-only file of whole records: each Append reaches the operating
// system before it returns, so the data survives the process being killed;
// Sync also survives a power cut. A record that cannot be written whole is
// cut back (or, failing that, ended) before the next one, so a full disk
// never leaves a torn record with the next one glued to it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace exam {

class AppendOnlyFile {
 public:
  // Creates the file readable by its owner only; throws std::runtime_error.
  explicit AppendOnlyFile(const std::filesystem::path& path);
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

  std::uint64_t Size() const;
  // Where the last whole record ends.
  std::uint64_t WholeSize() const { return wholeSize_; }
  bool Append(std::string_view record);
  // Cuts a torn last record found at start-up back to `size` before the
  // first append; returns the error text, empty on success.
  std::string CutBackTo(std::uint64_t size);
  const std::string& LastError() const { return lastError_; }

  // Safe to call from another thread while Append runs on the owner's;
  // returns the error text, empty on success.
  std::string Sync() const;

 private:
  bool RepairTornRecord();

#ifdef _WIN32
  std::filesystem::path path_;  // an append-only handle cannot truncate: a second one does
  void* handle_ = nullptr;
#else
  int descriptor_ = -1;
#endif
  std::uint64_t wholeSize_ = 0;  // size after the last whole record
  bool torn_ = false;
  std::string lastError_;
};

// Makes a new file's directory entry durable (Linux); the file's own flush
// is enough on Windows. Returns the error text, empty on success.
std::string SyncDirectoryOf(const std::filesystem::path& file);

}  // namespace exam
