/*
 * Appends records to a log and keeps wholeSize_, the byte count up to the last complete record. A
 * failed or short write sets torn_. The next Append (or the failure itself) first cuts the file
 * back to wholeSize_, or, if that fails, ends the torn part with a newline. On Windows an
 * append-only handle writes, and a second handle truncates. Elsewhere an O_APPEND descriptor does
 * both through ftruncate. Sync flushes the file's data; SyncDirectoryOf flushes the folder's
 * entry, and on Windows does nothing.
 */
#include "audit/AppendOnlyFile.h"

#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace exam {

#ifdef _WIN32

namespace {
std::string LastWindowsError() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// Opens a second handle that may truncate; the append handle goes on
// writing at the new end.
bool TruncateFile(const std::filesystem::path& path, std::uint64_t size) {
  // Sharing read and write lets this handle open while the append handle is still open.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // The end is set at the target size and then flushed; any failing step gives false and the
  // handle is still closed.
  const bool cut = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) && FlushFileBuffers(file);
  CloseHandle(file);
  return cut;
}

}  // namespace

AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path) : path_(path) {
  // OPEN_ALWAYS creates a missing file; FILE_APPEND_DATA makes every write land at the current
  // end.
  handle_ = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    handle_ = nullptr;
    throw std::runtime_error(path.string() + ": cannot open for appending: " + LastWindowsError());
  }
  // Whatever the file already holds counts as whole.
  wholeSize_ = Size();
}

AppendOnlyFile::~AppendOnlyFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

std::uint64_t AppendOnlyFile::Size() const {
  LARGE_INTEGER size{};
  // A failed query gives 0.
  return GetFileSizeEx(handle_, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// Cut back through a second handle; where that fails, the torn record is
// ended so that at least the next one starts on a line of its own.
bool AppendOnlyFile::RepairTornRecord() {
  // Nothing lies past the last whole record, so there is nothing to repair.
  if (Size() == wholeSize_) return true;
  if (TruncateFile(path_, wholeSize_)) return true;
  DWORD written = 0;
  // Fallback when truncation fails: the partial bytes stay, followed by a newline. For example,
  // with wholeSize_ 100 and 30 bytes of a record written, wholeSize_ becomes 131.
  if (!WriteFile(handle_, "\n", 1, &written, nullptr) || written != 1) return false;
  wholeSize_ = Size();
  return true;
}

bool AppendOnlyFile::Append(std::string_view record) {
  if (torn_) {
    torn_ = !RepairTornRecord();
    if (torn_) {
      lastError_ = "an earlier line could not be completed: " + LastWindowsError();
      return false;
    }
  }
  std::string_view left = record;
  while (!left.empty()) {
    DWORD written = 0;
    // A write that reports 0 bytes is treated as a failure, so the loop cannot spin forever.
    if (!WriteFile(handle_, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) || written == 0) {
      lastError_ = LastWindowsError();
      torn_ = !RepairTornRecord();
      return false;
    }
    left.remove_prefix(written);
  }
  // Counted only once the whole record is written.
  wholeSize_ += record.size();
  return true;
}

std::string AppendOnlyFile::Sync() const {
  return FlushFileBuffers(handle_) ? std::string() : LastWindowsError();
}

std::string AppendOnlyFile::CutBackTo(std::uint64_t size) {
  // Set first, so a repair below aims at the new size.
  wholeSize_ = size;
  if (Size() == size || TruncateFile(path_, size)) return {};
  const std::string error = LastWindowsError();
  torn_ = !RepairTornRecord();
  return "cannot cut back to byte " + std::to_string(size) + " (" + error + "); the torn line was ended instead";
}

// Does nothing on Windows and always reports success.
std::string SyncDirectoryOf(const std::filesystem::path&) { return {}; }

#else

namespace {
std::string ErrnoText(int error = errno) { return std::generic_category().message(error); }
}  // namespace

AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path) {
  // The log holds names and every typed number: for the owner's eyes only.
  descriptor_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor_ < 0) {
    throw std::runtime_error(path.string() + ": cannot open for appending: " + ErrnoText());
  }
  wholeSize_ = Size();
}

AppendOnlyFile::~AppendOnlyFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::uint64_t AppendOnlyFile::Size() const {
  struct stat status {};
  return ::fstat(descriptor_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Cuts the file back to its last whole record; where that fails, ends the
// torn record so that at least the next one starts on a line of its own.
bool AppendOnlyFile::RepairTornRecord() {
  if (Size() == wholeSize_) return true;
  if (::ftruncate(descriptor_, static_cast<off_t>(wholeSize_)) == 0) return true;
  if (::write(descriptor_, "\n", 1) == 1) {
    wholeSize_ = Size();
    return true;
  }
  return false;
}

bool AppendOnlyFile::Append(std::string_view record) {
  if (torn_) {
    torn_ = !RepairTornRecord();
    if (torn_) {
      lastError_ = "an earlier line could not be cut back: " + ErrnoText();
      return false;
    }
  }
  std::string_view left = record;
  while (!left.empty()) {
    const ssize_t written = ::write(descriptor_, left.data(), left.size());
    // A write interrupted by a signal is retried, not treated as a tear.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      lastError_ = written < 0 ? ErrnoText() : "nothing written";
      torn_ = !RepairTornRecord();
      return false;
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  wholeSize_ += record.size();
  return true;
}

std::string AppendOnlyFile::CutBackTo(std::uint64_t size) {
  wholeSize_ = size;
  if (Size() == size) return {};
  if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
    // The file may now end past wholeSize_. Append's repair tries the cut again before writing.
    torn_ = true;  // the next append tries again
    return "cannot cut back to byte " + std::to_string(size) + ": " + ErrnoText();
  }
  return {};
}

std::string AppendOnlyFile::Sync() const {
#ifdef __APPLE__
  const int result = ::fsync(descriptor_);
#else
  // fdatasync flushes the data without the metadata not needed to read it; on Apple, fsync is
  // used.
  const int result = ::fdatasync(descriptor_);
#endif
  return result == 0 ? std::string() : ErrnoText();
}

std::string SyncDirectoryOf(const std::filesystem::path& file) {
  // A bare file name has an empty parent, which means the current folder.
  const std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return directory.string() + ": " + ErrnoText();
  const int result = ::fsync(descriptor);
  // errno is saved before close can change it.
  const int error = errno;
  ::close(descriptor);
  return result == 0 ? std::string() : directory.string() + ": " + ErrnoText(error);
}

#endif

}  // namespace exam
