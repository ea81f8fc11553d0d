#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exam {
namespace {

CommandLine Parse(std::vector<std::string_view> arguments) {
  // The roster goes first, so arguments[0] in the messages below is still the case's own first
  // option.
  arguments.insert(arguments.begin(), {"--roster", "r.csv"});
  return ParseCommandLine(arguments);
}

TEST(BoardCommandLine, TheBoardIsOnLoopbackUnlessToldOtherwise) {
  const CommandLine plain = Parse({});
  ASSERT_EQ(plain.action, CommandLine::Action::Run);
  EXPECT_TRUE(plain.options.boardEnabled);
  // Port 19731 on loopback is what a plain start uses.
  EXPECT_EQ(plain.options.board, (ListenAddress{"127.0.0.1", 19731}));
  EXPECT_TRUE(plain.options.boardToken.empty());

  const struct {
    std::vector<std::string_view> arguments;
    bool enabled;
    ListenAddress board;
    std::string_view token;
  } cases[] = {
      {{"--board", "off"}, false, {"127.0.0.1", 19731}, ""},
      {{"--board=0.0.0.0:8080"}, true, {"0.0.0.0", 8080}, ""},
      {{"--board", "[::]:0", "--board-token", "s3cret-Token-2026"}, true, {"::", 0}, "s3cret-Token-2026"},
      {{"--board-token=abcdefghijklmnop"}, true, {"127.0.0.1", 19731}, "abcdefghijklmnop"},
  };
  for (const auto& c : cases) {
    const CommandLine parsed = Parse(c.arguments);
    ASSERT_EQ(parsed.action, CommandLine::Action::Run) << c.arguments[0] << ": " << parsed.error;
    EXPECT_EQ(parsed.options.boardEnabled, c.enabled) << c.arguments[0];
    EXPECT_EQ(parsed.options.board, c.board) << c.arguments[0];
    EXPECT_EQ(parsed.options.boardToken, c.token) << c.arguments[0];
  }
}

TEST(BoardCommandLine, BadBoardOptionsAreRefused) {
  // Refused inputs include: a missing or empty value, "on", a host without a port, a port over
  // 65535, and a second --board. Tokens with a space, an ampersand or non-ASCII characters are
  // refused, as is "abcdefghijklmno", one character short of 16.
  const std::vector<std::vector<std::string_view>> cases = {
      {"--board"},
      {"--board", ""},
      {"--board", "on"},
      {"--board", "127.0.0.1"},
      {"--board", "127.0.0.1:99999"},
      {"--board", "127.0.0.1:1", "--board", "off"},
      {"--board-token"},
      {"--board-token", ""},
      {"--board-token", "two words"},
      {"--board-token", "a&b"},
      {"--board-token", "口令"},
      // The one rule of every token, the board's and the rooms': at least 16 characters.
      {"--board-token", "abc"},
      {"--board-token", "abcdefghijklmno"},
  };
  for (const auto& arguments : cases) {
    const CommandLine parsed = Parse(arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::Fail) << arguments[0] << " " << arguments.size();
    EXPECT_NE(parsed.error.find("--board"), std::string::npos) << parsed.error;
    // Every two-argument token case, whether empty, spaced, non-ASCII or short, must give the same
    // length-and-characters message.
    if (arguments.size() == 2 && arguments[0] == "--board-token") {
      EXPECT_NE(parsed.error.find("at least 16 printable ASCII characters"), std::string::npos) << parsed.error;
    }
  }
}

}  // namespace
}  // namespace exam
