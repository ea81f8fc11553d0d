#include "common/FileProblem.h"

namespace exam {

std::string FileLineText(std::string_view file, int line, std::string_view reason) {
  std::string text;
  if (!file.empty()) {
    text = std::string(file);
    if (line > 0) {
      text += ':';
      text += std::to_string(line);  // appended apart: MinGW's g++ 12 warns on the temporary
    }
    text += ": ";
  } else if (line > 0) {
    text = "line " + std::to_string(line) + ": ";
  }
  return text + std::string(reason);
}

FileError::FileError(int line, const std::string& reason) : FileError(std::string(), line, reason) {}

FileError::FileError(const std::string& file, int line, const std::string& reason)
    : std::runtime_error(FileLineText(file, line, reason)), file_(file), line_(line), reason_(reason) {}

}  // namespace exam
