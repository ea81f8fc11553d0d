#pragma once

// The one way a spreadsheet file's problem is named: FILE:LINE: reason. A
// parser of bytes knows the line but not the file; the loader that read the
// file names it. Line 0 means the file as a whole.

#include <stdexcept>
#include <string>
#include <string_view>

namespace exam {

// "FILE:LINE: reason"; "FILE: reason" for line 0; without a file
// "line LINE: reason", or the reason alone for line 0.
std::string FileLineText(std::string_view file, int line, std::string_view reason);

// A fault that stops the file loading.
class FileError : public std::runtime_error {
 public:
  FileError(int line, const std::string& reason);
  FileError(const std::string& file, int line, const std::string& reason);

  const std::string& File() const { return file_; }
  int Line() const { return line_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string file_;
  int line_;
  std::string reason_;
};

// A doubt that does not stop it: the file loads and the operator is told.
struct FileWarning {
  std::string file{};  // empty where only the bytes were known
  int line = 0;
  std::string reason;

  std::string Text() const { return FileLineText(file, line, reason); }
};

}  // namespace exam
