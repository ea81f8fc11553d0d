#include "common/Csv.h"
#include "common/FileProblem.h"
#include "common/HeaderNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace exam {
namespace {

// What the writer makes of a field, and that the reader gives it back: the
// attendance and the audit log are written with the one and read with the other.
TEST(Csv, FieldsRoundTripThroughWriterAndReader) {
  const struct {
    std::string_view label;
    std::string_view field;
    std::string_view written;
  } cases[] = {
      {"plain", "2024001", "2024001"},
      {"empty", "", ""},
      {"comma", "张,伟", "\"张,伟\""},
      {"quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"only a quote", "\"", "\"\"\"\""},
      {"CRLF inside", "a\r\nb", "\"a\r\nb\""},
      {"bare CR inside", "a\rb", "\"a\rb\""},
      {"LF inside", "a\nb", "\"a\nb\""},
      {"leading equals kept as it is", "=SUM(A1:A9)", "=SUM(A1:A9)"},
      {"leading equals with a comma", "=A1,B1", "\"=A1,B1\""},
      {"spaces kept", "  第1考场 ", "  第1考场 "},
  };
  for (const auto& [label, field, written] : cases) {
    EXPECT_EQ(CsvField(field), written) << label;
    // Between two other fields, then a second row whose line counts the field's line ends.
    const std::string text = CsvRowText({"x", field, "y"}) + "\r\nnext\r\n";
    CsvReader reader(text);
    const auto row = reader.NextRow();
    ASSERT_TRUE(row.has_value()) << label;
    EXPECT_EQ(row->fields, (std::vector<std::string>{"x", std::string(field), "y"})) << label;
    const auto next = reader.NextRow();
    ASSERT_TRUE(next.has_value()) << label;
    EXPECT_EQ(next->fields, std::vector<std::string>{"next"}) << label;
    const bool breaksLine = field.find_first_of("\r\n") != std::string_view::npos;
    EXPECT_EQ(next->line, breaksLine ? 3 : 2) << label;
    EXPECT_FALSE(reader.NextRow().has_value()) << label;
  }
}

TEST(FileProblem, NamesFileAndLineAsUsersSeeThem) {
  const struct {
    std::string file;
    int line;
    std::string text;
  } cases[] = {
      {"rooms.csv", 3, "rooms.csv:3: empty seat"},
      {"rooms.csv", 0, "rooms.csv: empty seat"},
      {"", 3, "line 3: empty seat"},
      {"", 0, "empty seat"},
  };
  for (const auto& [file, line, text] : cases) {
    const FileError error(file, line, "empty seat");
    EXPECT_EQ(std::string(error.what()), text);
    EXPECT_EQ(error.Reason(), "empty seat");
    EXPECT_EQ((FileWarning{file, line, "empty seat"}.Text()), text);
  }
  EXPECT_EQ(std::string(FileError(2, "r").what()), "line 2: r") << "a parser's error before the file is named";
}

// Each key must be as HeaderKey makes a cell, or no file could ever match it,
// and name one column only.
TEST(HeaderNames, KeysAreMatchableAndNameOneColumn) {
  std::set<std::string_view> keys;
  for (const HeaderName& name : kHeaderNames) {
    EXPECT_EQ(HeaderKey(name.key), name.key);
    EXPECT_TRUE(keys.insert(name.key).second) << name.key << " twice";
    EXPECT_EQ(ColumnNamed(name.key), name.column) << name.key;
  }
  EXPECT_EQ(ColumnNamed(" IP地址\xE3\x80\x80"), SheetColumn::Address) << "trimmed, English in any case";
  EXPECT_EQ(ColumnNamed("Token"), SheetColumn::Token);
  EXPECT_EQ(ColumnNamed("性别"), std::nullopt);
}

}  // namespace
}  // namespace exam
