/*
 * Checks UTF-8 by hand, decodes GBK through the platform (the Windows code-page API, iconv
 * elsewhere), sorts a spreadsheet's bytes into an encoding, and escapes bytes for log lines.
 * Utf8SequenceLength is the one UTF-8 check: IsValidUtf8 walks the input with it, and
 * EscapeControlCharacters uses it to keep valid characters whole. DetectSpreadsheetEncoding
 * decides by BOM and validity alone, and DecodeSpreadsheetText converts only what was taken for
 * GBK. Both escapers share AppendHexEscape, so every escaped byte has the same upper-case \xHH
 * form.
 */
#include "common/TextEncoding.h"

#include <array>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

#include "common/FileProblem.h"

namespace exam {
namespace {

// Length of the valid UTF-8 sequence starting at bytes[pos], or 0.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t pos) {
  // The cast to an unsigned byte keeps comparisons against 0x80 and above correct where char is
  // signed.
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byteAt(pos);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t secondMin = 0x80;
  std::uint8_t secondMax = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms of ASCII, and 0x80–0xBF are
  // continuation bytes, so they fall to the final branch and give 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;  // overlong
    if (lead == 0xED) secondMax = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;  // overlong
    if (lead == 0xF4) secondMax = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid: E4 B8 as the last two bytes gives 0.
  if (pos + length > bytes.size()) {
    return 0;
  }
  // Only the second byte has a narrowed range. For example, lead E0 needs A0–BF there, so E0 80 80
  // gives 0.
  if (byteAt(pos + 1) < secondMin || byteAt(pos + 1) > secondMax) {
    return 0;
  }
  // Every byte after the second must have the form 10xxxxxx.
  for (std::size_t i = 2; i < length; ++i) {
    if ((byteAt(pos + i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
  static constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                      '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  out += "\\x";
  // High nibble first: byte 0x1B appends "\x1B".
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  // Stops at the first bad sequence. Empty input is valid.
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, pos);
    if (length == 0) {
      return false;
    }
    pos += length;
  }
  return true;
}

#ifdef _WIN32

std::optional<std::string> GbkToUtf8(std::string_view gbkBytes) {
  // Empty input returns here because a zero input length makes MultiByteToWideChar return 0, which
  // the code below reads as failure.
  if (gbkBytes.empty()) {
    return std::string();
  }
  constexpr UINT kGbkCodePage = 936;
  const int inputLength = static_cast<int>(gbkBytes.size());
  // This first call only measures. MB_ERR_INVALID_CHARS makes bytes that are not code page 936
  // fail instead of becoming replacement characters.
  const int wideLength =
      MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbkBytes.data(), inputLength, nullptr, 0);
  if (wideLength <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbkBytes.data(), inputLength, wide.data(), wideLength);
  // Lengths are passed explicitly, so no terminating NUL is counted and the string has exactly the
  // converted size.
  const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) {
    return std::nullopt;
  }
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr);
  return utf8;
}

#else

namespace {

class IconvHandle {
 public:
  // iconv_open returns (iconv_t)-1 on failure, which IsOpen tests. The destructor closes only an
  // open handle, and copying is deleted so the handle is closed once.
  IconvHandle(const char* to, const char* from) : handle(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (IsOpen()) iconv_close(handle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool IsOpen() const { return handle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return handle; }

 private:
  iconv_t handle;
};

}  // namespace

std::optional<std::string> GbkToUtf8(std::string_view gbkBytes) {
  IconvHandle converter("UTF-8", "GBK");
  if (!converter.IsOpen()) {
    return std::nullopt;
  }
  // One GBK byte never grows to more than three UTF-8 bytes.
  std::string utf8(gbkBytes.size() * 3 + 4, '\0');
  // The iconv signature takes a non-const char** for the input, although the input is only read.
  char* input = const_cast<char*>(gbkBytes.data());
  std::size_t inputLeft = gbkBytes.size();
  char* output = utf8.data();
  std::size_t outputLeft = utf8.size();
  // Any invalid or incomplete GBK sequence makes iconv return -1, so the whole file is refused
  // rather than converted in part.
  if (iconv(converter.Get(), &input, &inputLeft, &output, &outputLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  // Flush any shift state so a truncated trailing sequence is not silently kept.
  if (iconv(converter.Get(), nullptr, nullptr, &output, &outputLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  // outputLeft is the unused tail of the buffer. For example, two GBK bytes for one Chinese
  // character give a buffer of 10 bytes, 3 of them written and 7 left, so the string is resized to
  // 3.
  utf8.resize(utf8.size() - outputLeft);
  return utf8;
}

#endif

std::string_view ToString(RosterEncoding encoding) {
  switch (encoding) {
    case RosterEncoding::Utf8:
      return "UTF-8";
    case RosterEncoding::Utf8WithBom:
      return "UTF-8 with BOM";
    case RosterEncoding::Gbk:
      return "GBK";
  }
  // Reached only for a value outside the enumerators named above.
  return "unknown";
}

SpreadsheetBytes DetectSpreadsheetEncoding(std::string_view fileBytes, std::string_view what) {
  if (fileBytes.starts_with("\xFF\xFE") || fileBytes.starts_with("\xFE\xFF")) {
    throw FileError(1, "file is UTF-16; save " + std::string(what) + " as CSV in UTF-8 or GBK");
  }
  // The BOM is cut off, so the returned view holds only the content. With a BOM, the content must
  // be valid UTF-8; no GBK fallback is tried.
  if (fileBytes.starts_with(kUtf8Bom)) {
    fileBytes.remove_prefix(kUtf8Bom.size());
    if (!IsValidUtf8(fileBytes)) throw FileError(0, "file starts with a UTF-8 BOM but is not valid UTF-8");
    return {RosterEncoding::Utf8WithBom, fileBytes};
  }
  // Without a BOM, validity alone decides, so pure ASCII counts as UTF-8. The returned view points
  // into fileBytes, so the caller's buffer must outlive it.
  return {IsValidUtf8(fileBytes) ? RosterEncoding::Utf8 : RosterEncoding::Gbk, fileBytes};
}

DecodedText DecodeSpreadsheetText(std::string_view fileBytes) {
  const SpreadsheetBytes bytes = DetectSpreadsheetEncoding(fileBytes);
  // The view is copied into an owned string, because SpreadsheetBytes only points into the
  // caller's bytes.
  if (bytes.encoding != RosterEncoding::Gbk) return {std::string(bytes.text), bytes.encoding};
  auto fromGbk = GbkToUtf8(bytes.text);
  if (!fromGbk) throw FileError(0, "file is neither UTF-8 nor GBK");
  return {std::move(*fromGbk), RosterEncoding::Gbk};
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is doubled so that a literal "\x41" in the input logs as "\\x41" and cannot
    // pass for an escape.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x80 || IsControl(byte)) {
      AppendHexEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeControlCharacters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    const std::size_t length = Utf8SequenceLength(utf8, pos);
    // The lead byte of an invalid sequence is escaped alone and the scan resumes at the next byte,
    // so C3 41 gives "\xC3A". Backslashes pass through unchanged here.
    if (length == 0 || IsControl(byte)) {
      AppendHexEscape(out, byte);
      ++pos;
    } else {
      out.append(utf8.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

}  // namespace exam
