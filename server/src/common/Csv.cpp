/*
 * Reads CSV text row by row, writes fields and rows back, and trims cells and header keys.
 * NextRow, ReadField, ReadQuotedField and ConsumeLineEnd share the cursor pos_ and the counter
 * line_, which counts CR LF, CR or LF once each, even inside quoted fields, so each row records
 * the line it starts on. Malformed quoting throws FileError with a line number.
 */
#include "common/Csv.h"

#include <algorithm>

#include "common/FileProblem.h"

namespace exam {
namespace {

bool IsFieldEnd(char c) { return c == ',' || c == '\r' || c == '\n'; }

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

}  // namespace

std::optional<CsvRow> CsvReader::NextRow() {
  if (pos_ >= text_.size()) return std::nullopt;
  CsvRow row;
  row.line = line_;
  while (true) {
    row.fields.push_back(ReadField());
    if (pos_ >= text_.size()) return row;
    const char separator = text_[pos_++];
    if (separator == ',') continue;
    ConsumeLineEnd(separator);
    return row;
  }
}

std::string CsvReader::ReadField() {
  if (pos_ < text_.size() && text_[pos_] == '"') return ReadQuotedField();
  std::string field;
  while (pos_ < text_.size() && !IsFieldEnd(text_[pos_])) {
    if (text_[pos_] == '"') throw FileError(line_, "stray quote inside an unquoted field");
    field += text_[pos_++];
  }
  return field;
}

std::string CsvReader::ReadQuotedField() {
  const int startLine = line_;
  ++pos_;  // opening quote
  std::string field;
  while (true) {
    // An unclosed quote reports the line where the field began, not where the text ran out.
    if (pos_ >= text_.size()) throw FileError(startLine, "quoted field is not closed");
    const char c = text_[pos_++];
    if (c == '"') {
      if (pos_ < text_.size() && text_[pos_] == '"') {
        field += '"';
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && !IsFieldEnd(text_[pos_])) {
        throw FileError(line_, "unexpected character after a closing quote");
      }
      return field;
    }
    field += c;
    if (c == '\r' || c == '\n') {
      // The whole line end belongs to the field; CR LF counts as one line.
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') field += '\n';
      ConsumeLineEnd(c);
    }
  }
}

// Called after reading c; CR LF counts as one line end.
void CsvReader::ConsumeLineEnd(char c) {
  if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  ++line_;
}

std::string CsvField(std::string_view text) {
  // Quotes only when needed: He said "hi" becomes "He said ""hi""", while plain text comes back
  // unchanged.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvRowText(std::initializer_list<std::string_view> fields) {
  std::string row;
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    if (field != fields.begin()) row += ',';
    row += CsvField(*field);
  }
  return row;
}

// Never goes below `keep` fields: a, "", "" with keep 1 leaves just a.
void DropTrailingEmptyFields(std::vector<std::string>& fields, std::size_t keep) {
  while (fields.size() > keep && fields.back().empty()) fields.pop_back();
}

bool AllFieldsEmpty(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& field) { return field.empty(); });
}

// Spaces, tabs and kFullWidthSpace are stripped in any mix from both ends until neither end has
// one.
std::string TrimCell(std::string_view text) {
  while (true) {
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    } else if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    } else if (text.starts_with(kFullWidthSpace)) {
      text.remove_prefix(kFullWidthSpace.size());
    } else if (text.ends_with(kFullWidthSpace)) {
      text.remove_suffix(kFullWidthSpace.size());
    } else {
      return std::string(text);
    }
  }
}

std::string HeaderKey(std::string_view cell) {
  std::string key = TrimCell(cell);
  for (char& c : key) {
    // Only ASCII letters are lowered; every other byte, including multibyte UTF-8, is kept as is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace exam
