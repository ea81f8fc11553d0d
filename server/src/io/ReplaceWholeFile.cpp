/*
 * Writes the contents to PATH.new beside the target, forces them to disk, then renames the
 * temporary over the target, returning error text that is empty on success. Both platform bodies
 * keep the same order (create, write, flush, close, rename), and each failing step names the file
 * it failed on and skips the later steps. On POSIX the temporary is unlinked after any failure,
 * and after a successful rename the containing folder is synced too.
 */
#include "io/ReplaceWholeFile.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#endif

namespace exam {

#ifdef _WIN32

namespace {
std::string LastWindowsError() { return std::system_category().message(static_cast<int>(GetLastError())); }
}  // namespace

std::string ReplaceWholeFile(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path temporary = path.string() + ".new";
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return temporary.string() + ": " + LastWindowsError();
  DWORD written = 0;
  const bool wrote = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                     written == contents.size() && FlushFileBuffers(file);
  std::string error = wrote ? std::string() : temporary.string() + ": " + LastWindowsError();
  CloseHandle(file);
  // Runs only when writing and flushing succeeded; MOVEFILE_REPLACE_EXISTING lets the temporary
  // take the name of an existing file.
  if (error.empty() && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = path.string() + ": " + LastWindowsError();
  }
  return error;
}

#else

namespace {
std::string ErrnoText(int error = errno) { return std::generic_category().message(error); }
}  // namespace

std::string ReplaceWholeFile(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path temporary = path.string() + ".new";
  // 0600 gives a newly created file owner-only read and write.
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return temporary.string() + ": " + ErrnoText();
  std::string error;
  // write may take fewer bytes than asked, so the loop advances by what was written until nothing
  // is left; EINTR retries, and a zero return counts as an error so the loop cannot spin.
  for (std::string_view left = contents; error.empty() && !left.empty();) {
    const ssize_t written = ::write(descriptor, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = temporary.string() + ": " + (written < 0 ? ErrnoText() : "nothing written");
    } else {
      left.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (error.empty() && ::fdatasync(descriptor) != 0) error = temporary.string() + ": " + ErrnoText();
  ::close(descriptor);
  if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) error = path.string() + ": " + ErrnoText();
  if (!error.empty()) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The new name is durable only with its folder.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder sync failure is reported even though the file already holds the new contents under
  // its name.
  if (folderDescriptor < 0 || ::fsync(folderDescriptor) != 0) error = folder.string() + ": " + ErrnoText();
  if (folderDescriptor >= 0) ::close(folderDescriptor);
  return error;
}

#endif

}  // namespace exam
