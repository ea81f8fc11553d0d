/*
 * CsvReader walks the text with a byte position and a line counter: NextRow reads fields until a
 * line end or the text's end, ReadField passes fields that start with a quote to ReadQuotedField,
 * and ConsumeLineEnd advances the line and takes CR LF as one end. A quoted field may span lines,
 * so a row's line is the line it starts on and line_ moves on inside it. The free functions trim
 * and key header cells and turn a file's bytes into UTF-8 before it is read.
 */
#include "core/CsvReader.h"

#include <algorithm>

#include "core/TextEncoding.h"

namespace exam {
namespace {

bool IsFieldEnd(char c) { return c == ',' || c == '\r' || c == '\n'; }

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

}  // namespace

CsvError::CsvError(int line, const std::string& reason)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + reason : reason),
      line_(line),
      reason_(reason) {}

// At the text's end there is no row, so a final line end yields no empty last row.
std::optional<CsvRow> CsvReader::NextRow() {
  if (pos_ >= text_.size()) return std::nullopt;
  CsvRow row;
  row.line = line_;
  while (true) {
    row.fields.push_back(ReadField());
    // A last row without a line end is still returned.
    if (pos_ >= text_.size()) return row;
    const char separator = text_[pos_++];
    if (separator == ',') continue;
    ConsumeLineEnd(separator);
    return row;
  }
}

std::string CsvReader::ReadField() {
  // A quote opens a quoted field only as the field's first character; anywhere else in an unquoted
  // field it is an error.
  if (pos_ < text_.size() && text_[pos_] == '"') return ReadQuotedField();
  std::string field;
  while (pos_ < text_.size() && !IsFieldEnd(text_[pos_])) {
    if (text_[pos_] == '"') throw CsvError(line_, "stray quote inside an unquoted field");
    field += text_[pos_++];
  }
  return field;
}

std::string CsvReader::ReadQuotedField() {
  const int startLine = line_;
  ++pos_;  // opening quote
  std::string field;
  while (true) {
    if (pos_ >= text_.size()) throw CsvError(startLine, "quoted field is not closed");
    const char c = text_[pos_++];
    if (c == '"') {
      // A doubled quote inside a quoted field stands for one quote character.
      if (pos_ < text_.size() && text_[pos_] == '"') {
        field += '"';
        ++pos_;
        continue;
      }
      // After the closing quote only a comma, a line end or the text's end may follow.
      if (pos_ < text_.size() && !IsFieldEnd(text_[pos_])) {
        throw CsvError(line_, "unexpected character after a closing quote");
      }
      return field;
    }
    // Line ends inside quotes stay in the field, but the line count still advances so later rows
    // report their own line.
    if (c == '\r' || c == '\n') ConsumeLineEnd(c);
    field += c;
  }
}

// Called after reading c; CR LF counts as one line end.
void CsvReader::ConsumeLineEnd(char c) {
  if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  ++line_;
}

// Only empty fields at the end are dropped, and never below keep fields.
void DropTrailingEmptyFields(std::vector<std::string>& fields, std::size_t keep) {
  while (fields.size() > keep && fields.back().empty()) fields.pop_back();
}

bool AllFieldsEmpty(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& field) { return field.empty(); });
}

// Spaces, tabs and U+3000 are stripped from both ends in any mix, one at a time, until neither end
// has one.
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
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are left as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

DecodedText DecodeSpreadsheetText(std::string_view fileBytes) {
  // Both UTF-16 byte orders are refused before any decoding is tried.
  if (fileBytes.starts_with("\xFF\xFE") || fileBytes.starts_with("\xFE\xFF")) {
    throw CsvError(1, "file is UTF-16; save it as CSV in UTF-8 or GBK");
  }
  DecodedText decoded;
  if (fileBytes.starts_with(kUtf8Bom)) {
    fileBytes.remove_prefix(kUtf8Bom.size());
    decoded.hadBom = true;
    // A file with a UTF-8 BOM must be valid UTF-8; it gets no GBK fallback.
    if (!IsValidUtf8(fileBytes)) throw CsvError(0, "file starts with a UTF-8 BOM but is not valid UTF-8");
    decoded.text = std::string(fileBytes);
    return decoded;
  }
  // Without a BOM UTF-8 is tried first, so plain ASCII never counts as GBK.
  if (IsValidUtf8(fileBytes)) {
    decoded.text = std::string(fileBytes);
    return decoded;
  }
  auto fromGbk = GbkToUtf8(fileBytes);
  if (!fromGbk) throw CsvError(0, "file is neither UTF-8 nor GBK");
  decoded.text = std::move(*fromGbk);
  decoded.wasGbk = true;
  return decoded;
}

}  // namespace exam
