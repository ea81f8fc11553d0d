#pragma once

// The text encodings exam offices' files come in (UTF-8, UTF-8 with a BOM,
// GBK) told apart and decoded, and the escapings that keep a log line one
// line.

#include <optional>
#include <string>
#include <string_view>

namespace exam {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsValidUtf8(std::string_view bytes);

// Code page 936, the client's ANSI code page.
std::optional<std::string> GbkToUtf8(std::string_view gbkBytes);

// How a spreadsheet file was saved; told apart by its bytes alone.
enum class RosterEncoding { Utf8, Utf8WithBom, Gbk };

std::string_view ToString(RosterEncoding encoding);

// A spreadsheet file's encoding and its bytes after any BOM: valid UTF-8 is
// UTF-8, anything else is taken for GBK (not decoded here). Throws FileError
// for UTF-16 (line 1; "save `what` as CSV in UTF-8 or GBK") and for a BOM
// before bytes that are not UTF-8 (line 0).
struct SpreadsheetBytes {
  RosterEncoding encoding = RosterEncoding::Utf8;
  std::string_view text;
};
SpreadsheetBytes DetectSpreadsheetEncoding(std::string_view fileBytes, std::string_view what = "it");

// A whole file as UTF-8, GBK decoded. Throws FileError as above, and for
// bytes that are neither UTF-8 nor GBK.
struct DecodedText {
  std::string text;
  RosterEncoding encoding = RosterEncoding::Utf8;
};
DecodedText DecodeSpreadsheetText(std::string_view fileBytes);

// For text that came off the wire: printable ASCII stays, every other byte
// becomes \xHH so a log line stays one line and valid UTF-8.
std::string EscapeBytes(std::string_view bytes);

// For UTF-8 we trust (roster names): keeps the characters, escapes only
// control bytes and anything that is not valid UTF-8.
std::string EscapeControlCharacters(std::string_view utf8);

}  // namespace exam
