/*
 * Checks the text-encoding helpers against labelled tables. IsValidUtf8 must refuse overlong
 * forms, surrogate halves, values above U+10FFFF, cut-off sequences and stray continuation bytes.
 * GbkToUtf8 must give nullopt rather than partial text when the bytes break off. The two escaping
 * functions must turn line ends and other unprintable bytes into visible escapes, so one log line
 * stays one line.
 */
#include "common/TextEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace exam {
namespace {

using namespace std::string_view_literals;

// The label only names a failing row in the gtest message; the bytes are kept in a string_view
// exactly as written.
struct Utf8Case {
  std::string_view label;
  std::string_view bytes;
  bool valid;
};

TEST(TextEncoding, RecognisesUtf8ByTheStrictRules) {
  const Utf8Case cases[] = {
      {"ascii", "2024001,张伟", true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"GBK name", "\xD5\xC5\xCE\xB0", false},
      {"truncated sequence", "\xE5\xBC", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate half", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
  };
  for (const auto& [label, bytes, valid] : cases) {
    EXPECT_EQ(IsValidUtf8(bytes), valid) << label;
  }
}

// utf8 is optional so that a refusal (nullopt) is a different expectation from the empty string
// that empty input converts to.
struct GbkCase {
  std::string_view label;
  std::string_view gbk;
  std::optional<std::string> utf8;
};

TEST(TextEncoding, ConvertsGbkToUtf8AndRefusesBrokenBytes) {
  const GbkCase cases[] = {
      {"two names", "\xD5\xC5\xCE\xB0 \xC0\xEE\xC4\xC8", "张伟 李娜"},
      {"ascii passes through", "Wang Fang", "Wang Fang"},
      {"empty", "", ""},
      {"lead byte without trail", "\xD5\xC5\xCE", std::nullopt},
      {"invalid trail byte", "\xD5\x20", std::nullopt},
  };
  for (const auto& [label, gbk, utf8] : cases) {
    EXPECT_EQ(GbkToUtf8(gbk), utf8) << label;
  }
}

TEST(TextEncoding, EscapingKeepsLogLinesSingleAndReadable) {
  // The sv suffix is needed: without it the embedded \x00 would end the literal and the rest would
  // never reach EscapeBytes. The backslash comes out doubled, so an escaped byte can never be
  // confused with a backslash that was in the input.
  EXPECT_EQ(EscapeBytes("20\r\n24\x00\xD5\\"sv), "20\\x0D\\x0A24\\x00\\xD5\\\\");
  EXPECT_EQ(EscapeBytes("2024001"), "2024001");
  // Unlike EscapeBytes, valid multibyte UTF-8 such as the name passes through unchanged. The next
  // line shows that a byte which is not valid UTF-8 is still escaped.
  EXPECT_EQ(EscapeControlCharacters("张伟\n\x01"), "张伟\\x0A\\x01");
  EXPECT_EQ(EscapeControlCharacters("bad \xD5 byte"), "bad \\xD5 byte");
}

}  // namespace
}  // namespace exam
