#pragma once

// The CSV that spreadsheets write (RFC 4180, plus bare CR line ends), read
// row by row with the line each row starts on; shared by the roster and the
// room plan. Also the header names and the text encodings exam offices use.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

// A fault at a line of a spreadsheet file; line 0 means the file as a whole.
class CsvError : public std::runtime_error {
 public:
  CsvError(int line, const std::string& reason);

  int Line() const { return line_; }
  const std::string& Reason() const { return reason_; }

 private:
  int line_;
  std::string reason_;
};

struct CsvRow {
  int line = 0;
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Throws CsvError for a broken quote.
  std::optional<CsvRow> NextRow();

 private:
  std::string ReadField();
  std::string ReadQuotedField();
  void ConsumeLineEnd(char c);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// Drops the empty cells a spreadsheet pads short rows with, down to `keep`.
void DropTrailingEmptyFields(std::vector<std::string>& fields, std::size_t keep);
bool AllFieldsEmpty(const std::vector<std::string>& fields);

// Spaces (ASCII and the full-width U+3000) around a cell's text removed.
std::string TrimCell(std::string_view text);

// A header cell, trimmed, with English letters in lower case, for matching
// against names like "IP地址" written in any case.
std::string HeaderKey(std::string_view cell);

// A whole file as UTF-8: a UTF-8 BOM is dropped, valid UTF-8 is kept, any
// other bytes are read as GBK. Throws CsvError for UTF-16 or undecodable text.
struct DecodedText {
  std::string text;
  bool hadBom = false;
  bool wasGbk = false;
};
DecodedText DecodeSpreadsheetText(std::string_view fileBytes);

}  // namespace exam
