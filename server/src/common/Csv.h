#pragma once

// The CSV that spreadsheets write (RFC 4180, plus bare CR line ends): read
// row by row with the line each row starts on, and written field by field.
// Every spreadsheet file of the server and the audit log's lines use these.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

struct CsvRow {
  int line = 0;
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Throws FileError (without a file) for a broken quote.
  std::optional<CsvRow> NextRow();

 private:
  std::string ReadField();
  std::string ReadQuotedField();
  void ConsumeLineEnd(char c);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// A field as written: quoted, with its quotes doubled, when it holds a
// comma, a quote or a line end; as it is otherwise.
std::string CsvField(std::string_view text);
// Fields so written, joined by commas, without a line end.
std::string CsvRowText(std::initializer_list<std::string_view> fields);

// Drops the empty cells a spreadsheet pads short rows with, down to `keep`.
void DropTrailingEmptyFields(std::vector<std::string>& fields, std::size_t keep);
bool AllFieldsEmpty(const std::vector<std::string>& fields);

// Spaces (ASCII and the full-width U+3000) around a cell's text removed.
std::string TrimCell(std::string_view text);

// A header cell, trimmed, with English letters in lower case, for matching
// against names like "IP地址" written in any case.
std::string HeaderKey(std::string_view cell);

}  // namespace exam
