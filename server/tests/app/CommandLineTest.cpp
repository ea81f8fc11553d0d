/*
 * Checks the command-line parser against tables of cases: each option in both spellings, the
 * default per-sitting file names, help taking precedence, and one-line errors for bad input. A
 * second part is driven by the parser's own option table: every row must be stored, repeat-checked
 * and refused without a value, and the help must describe exactly the table's options within 79
 * terminal columns.
 */
#include "app/CommandLine.h"

#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace exam {
namespace {

using Args = std::vector<std::string_view>;

TEST(CommandLine, ReadsEveryOptionInBothSpellings) {
  struct Case {
    Args args;
    std::string roster;
    ListenAddress listen;
    std::string log;
    bool allowSecondLogin;
  };
  const Case cases[] = {
      {{"--roster", "r.csv"}, "r.csv", {"0.0.0.0", 19730}, "", false},
      {{"--roster=r.csv", "--listen=127.0.0.1:0", "--log=a.csv", "--allow-second-seat"},
       "r.csv",
       {"127.0.0.1", 0},
       "a.csv",
       true},
      {{"--listen", "[::]:19731", "--roster", "考生.csv", "--log", "log dir/a.csv"},
       "考生.csv",
       {"::", 19731},
       "log dir/a.csv",
       false},
      {{"--roster", "r.csv", "--listen", "[::ffff:10.0.0.1]:65535"}, "r.csv", {"::ffff:10.0.0.1", 65535}, "",
       false},
  };
  for (const auto& [args, roster, listen, log, allowSecondLogin] : cases) {
    const CommandLine commandLine = ParseCommandLine(args);
    ASSERT_EQ(commandLine.action, CommandLine::Action::Run) << commandLine.error;
    EXPECT_EQ(commandLine.options.rosterPath, roster);
    EXPECT_EQ(commandLine.options.listen, listen) << roster;
    EXPECT_EQ(commandLine.options.logPath, log);
    EXPECT_EQ(commandLine.options.allowSecondLogin, allowSecondLogin);
  }
}

TEST(CommandLine, OneSetOfFilesPerSitting) {
  // The zone is pinned so the sitting's name is read in +08:00 whatever the machine's zone.
  const ScopedTimeZone beijing("CST-8");
  const WallTime morning = WallTime{} + std::chrono::seconds(1765503000);  // 2025-12-12 09:30 in +08:00
  // Five hours on is 14:30 the same day, which must name the -pm sitting.
  const WallTime afternoon = morning + std::chrono::hours(5);
  EXPECT_EQ(DefaultSessionName(morning), "20251212-am");
  EXPECT_EQ(DefaultSessionName(afternoon), "20251212-pm");

  struct Case {
    Args args;
    SessionFiles expected;
  };
  // Without --session the name comes from the wall time given to ResolveSessionFiles; a --log in
  // another folder moves the attendance file beside it, and --attendance overrides only the
  // attendance path.
  const Case cases[] = {
      {{"--roster", "r.csv"}, {"20251212-am", "exam-audit-20251212-am.csv", "exam-attendance-20251212-am.csv"}},
      {{"--roster", "r.csv", "--session", "math"}, {"math", "exam-audit-math.csv", "exam-attendance-math.csv"}},
      {{"--roster", "r.csv", "--log", "logs/a.csv"}, {"20251212-am", "logs/a.csv", "logs/exam-attendance-20251212-am.csv"}},
      {{"--roster", "r.csv", "--session=s", "--attendance", "b.csv"}, {"s", "exam-audit-s.csv", "b.csv"}},
  };
  for (const auto& [args, expected] : cases) {
    const CommandLine commandLine = ParseCommandLine(args);
    ASSERT_EQ(commandLine.action, CommandLine::Action::Run) << commandLine.error;
    const SessionFiles files = ResolveSessionFiles(commandLine.options, morning);
    EXPECT_EQ(files.sessionName, expected.sessionName);
    EXPECT_EQ(files.logPath, expected.logPath);
    EXPECT_EQ(files.attendancePath, expected.attendancePath);
  }
  EXPECT_EQ(ParseCommandLine({"--check", "--roster", "r.csv"}).action, CommandLine::Action::Check);
  // A slash in the session name is refused, as is a cap of zero connections per address; 40 is
  // read as given.
  EXPECT_EQ(ParseCommandLine({"--roster", "r.csv", "--session", "a/b"}).action, CommandLine::Action::Fail);
  EXPECT_EQ(ParseCommandLine({"--roster", "r.csv", "--max-connections-per-address", "0"}).action,
            CommandLine::Action::Fail);
  EXPECT_EQ(ParseCommandLine({"--roster", "r.csv", "--max-connections-per-address", "40"})
                .options.maxConnectionsPerAddress,
            40u);
}

TEST(CommandLine, HelpWinsOverEverythingElse) {
  // The last row shows --help winning even after an unknown option that alone would fail.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--roster", "r.csv", "--bogus", "--help"}}) {
    EXPECT_EQ(ParseCommandLine(args).action, CommandLine::Action::ShowHelp) << args.back();
  }
  const std::string help = HelpText();
  for (const std::string_view mentioned : {"--roster", "--listen", "--log", "--allow-second-seat", "19730",
                                           "GBK", "\"1\"", "10 failures", "SIGTERM", "Exit status"}) {
    EXPECT_NE(help.find(mentioned), std::string::npos) << mentioned;
  }
}

TEST(CommandLine, BadArgumentsGiveOneClearLine) {
  struct Case {
    Args args;
    std::string_view error;
  };
  // Rows cover a missing roster, missing or empty values, repeats, unknown options, stray
  // arguments, a value on a flag, and each malformed listen address: no port, a host name, a port
  // out of range, empty or signed, unbracketed IPv6, and a bracketed one missing its colon.
  const Case cases[] = {
      {{}, "--roster FILE is required"},
      {{"--log", "a.csv"}, "--roster FILE is required"},
      {{"--roster"}, "--roster needs a value"},
      {{"--roster="}, "--roster needs a value"},
      {{"--roster", "a", "--roster", "b"}, "--roster given more than once"},
      {{"--roster", "r", "--log", "a", "--log", "b"}, "--log given more than once"},
      {{"--roster", "r", "--verbose"}, "unknown option '--verbose'"},
      {{"--roster", "r", "extra"}, "unexpected argument 'extra'"},
      {{"--roster", "r", "--allow-second-seat=yes"}, "--allow-second-seat takes no value"},
      {{"--roster", "r", "--listen", "19730"}, "listen address '19730' should look like ADDR:PORT"},
      {{"--roster", "r", "--listen", "localhost:19730"}, "'localhost' is not an IP address"},
      {{"--roster", "r", "--listen", "0.0.0.0:65536"}, "'65536' is not a port number (0-65535)"},
      {{"--roster", "r", "--listen", "0.0.0.0:"}, "'' is not a port number"},
      {{"--roster", "r", "--listen", "0.0.0.0:+80"}, "'+80' is not a port number"},
      {{"--roster", "r", "--listen", "::1:80"}, "IPv6 addresses need brackets, e.g. [::1]:19730"},
      {{"--roster", "r", "--listen", "[::1]80"}, "should look like [IPV6]:PORT"},
      {{"--roster", "r", "--listen", "300.1.1.1:80"}, "'300.1.1.1' is not an IP address"},
  };
  for (const auto& [args, error] : cases) {
    const CommandLine commandLine = ParseCommandLine(args);
    EXPECT_EQ(commandLine.action, CommandLine::Action::Fail) << error;
    // The error need only contain the expected text, but it must stay on one line.
    EXPECT_NE(commandLine.error.find(error), std::string::npos) << commandLine.error;
    EXPECT_EQ(commandLine.error.find('\n'), std::string::npos) << commandLine.error;
  }
}

// --- The table of options ----------------------------------------------------

// A value each option that takes one accepts, other than its default.
const std::map<std::string_view, std::string_view> kAcceptedValues = {
    {"roster", "r.csv"},
    {"listen", "127.0.0.1:0"},
    {"session", "math"},
    {"log", "a.csv"},
    {"attendance", "b.csv"},
    {"rooms", "rooms.csv"},
    {"seat-policy", "refuse"},
    {"projector-names", "on"},
    {"late-entry-until", "09:15"},
    {"config", "s.conf"},
    {"max-connections-per-address", "40"},
    {"board", "off"},
    {"board-token", "0123456789abcdef"},
    {"room-tokens", "t.csv"},
    {"central", "host=record.example dbname=exam"},
    {"centre", "BJ-0101"},
};

// The error is compared too, so two refusals count as the same only with the same message.
bool SameCommandLine(const CommandLine& a, const CommandLine& b) {
  return a.action == b.action && a.options == b.options && a.configPath == b.configPath && a.error == b.error;
}

TEST(CommandLineTable, EveryOptionIsReadAsItsRowSays) {
  // ParseOptions with no arguments still runs, unlike ParseCommandLine, which wants --roster; this
  // result is the baseline every option must change.
  const CommandLine nothing = ParseOptions({});
  ASSERT_EQ(nothing.action, CommandLine::Action::Run);
  for (const CommandLineOption& option : CommandLineOptions()) {
    const std::string dashed = "--" + std::string(option.name);
    SCOPED_TRACE(dashed);
    std::string value;
    if (option.takesValue) {
      // A new option that takes a value fails here until kAcceptedValues gives it one.
      ASSERT_TRUE(kAcceptedValues.contains(option.name)) << "give the test a value " << dashed << " accepts";
      value = std::string(kAcceptedValues.at(option.name));
    }
    const std::string joined = option.takesValue ? dashed + "=" + value : dashed;
    const Args once = option.takesValue ? Args{dashed, value} : Args{dashed};

    // Given once, in either spelling, it changes what is read, and the same way.
    const CommandLine parsed = ParseOptions(once);
    ASSERT_NE(parsed.action, CommandLine::Action::Fail) << parsed.error;
    // This is why each accepted value differs from its default.
    EXPECT_FALSE(SameCommandLine(parsed, nothing)) << "stored nowhere";
    EXPECT_TRUE(SameCommandLine(ParseOptions({joined}), parsed));
    if (option.letter) {
      EXPECT_TRUE(SameCommandLine(ParseOptions({std::string{'-', option.letter}}), parsed));
    }

    // Given twice: the last one counts, or it is refused.
    const CommandLine twice = ParseOptions({joined, joined});
    // Both copies carry the same value, so "last one counts" shows only as reading the same as
    // once.
    if (option.repeats) {
      EXPECT_TRUE(SameCommandLine(twice, parsed)) << twice.error;
    } else {
      EXPECT_EQ(twice.action, CommandLine::Action::Fail);
      EXPECT_EQ(twice.error, dashed + " given more than once");
    }

    // A missing or empty value is refused; a flag takes none.
    if (option.takesValue) {
      // The row's own wording for a missing value, e.g. "needs a value" for --roster as the
      // earlier table shows.
      const std::string refused = dashed + " " + std::string(option.refusal);
      const std::string empty = dashed + "=";
      // Three ways to give no value: the name last, NAME= with nothing, and an empty next
      // argument; all must give the same message.
      for (const Args& missing : {Args{dashed}, Args{empty}, Args{dashed, ""}}) {
        const CommandLine withoutValue = ParseOptions(missing);
        EXPECT_EQ(withoutValue.action, CommandLine::Action::Fail) << missing.size();
        EXPECT_EQ(withoutValue.error, refused);
      }
    } else {
      const CommandLine withValue = ParseOptions({dashed + "=yes"});
      EXPECT_EQ(withValue.action, CommandLine::Action::Fail);
      EXPECT_EQ(withValue.error, dashed + " takes no value");
    }
  }
}

// Columns on a terminal, counted apart from the program's own count: East
// Asian wide characters take two.
std::size_t TerminalColumns(std::string_view line) {
  // Decodes UTF-8 from the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // otherwise four; a three-byte character keeps the lead's low 4 bits and 6 from each follower,
  // 16 bits in all.
  std::size_t columns = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    // Code points in these ranges count two columns; every other code point, combining marks
    // included, counts one.
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6);
    columns += wide ? 2 : 1;
    i += length;
  }
  return columns;
}

// Every run of blanks and line ends as one blank.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    // Only spaces and newlines fold; tabs stay, leading blanks are dropped, and one trailing blank
    // may remain.
    if (c == ' ' || c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

TEST(CommandLineTable, TheHelpDescribesEveryOptionAndNoOther) {
  const std::string help = HelpText();
  // Only text from the Options heading on is folded, so a phrase earlier in the help cannot pass
  // for a description.
  const std::string options = OneLine(help.substr(help.find("\nOptions:\n")));
  for (const CommandLineOption& option : CommandLineOptions()) {
    const std::string dashed = "--" + std::string(option.name);
    std::string described = dashed;
    if (option.takesValue) described += " " + std::string(option.valueName);
    if (option.help.empty()) {
      // A row with empty help must not appear in the help at all, followed by a blank or a line
      // end.
      EXPECT_EQ(help.find(dashed + " "), std::string::npos) << dashed << " is not for people";
      EXPECT_EQ(help.find(dashed + "\n"), std::string::npos) << dashed << " is not for people";
      continue;
    }
    // Its whole paragraph, wrapped without a word lost, right after the option.
    EXPECT_NE(options.find(" " + described + " " + OneLine(option.help) + " "), std::string::npos) << described;
  }

  // Every option the help speaks of is one of the table's, with the value
  // the table names.
  const auto& table = CommandLineOptions();
  // Walks every "--" in the help; the name ends at a blank, "]" or line end, so "[--board X]"
  // gives "board".
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    const std::size_t end = help.find_first_of(" ]\n", at);
    const std::string_view spoken = std::string_view(help).substr(at + 2, end - at - 2);
    const auto option = std::find_if(table.begin(), table.end(),
                                     [spoken](const CommandLineOption& row) { return row.name == spoken; });
    ASSERT_NE(option, table.end()) << "the help speaks of --" << spoken;
    // After a value-taking option and a blank, the next characters must be its value name,
    // compared over the name's length only.
    if (option->takesValue && help[end] == ' ') {
      const std::string_view next = std::string_view(help).substr(end + 1, option->valueName.size());
      if (next != option->valueName) ADD_FAILURE() << "--" << spoken << " " << next;
    }
  }

  std::size_t lineNumber = 0;
  // Lines are measured in terminal columns, so each wide character counts two towards the 79.
  for (std::size_t start = 0; start < help.size(); start = help.find('\n', start) + 1) {
    ++lineNumber;
    const std::string_view line = std::string_view(help).substr(start, help.find('\n', start) - start);
    EXPECT_LE(TerminalColumns(line), 79u) << "line " << lineNumber << ": " << line;
    EXPECT_FALSE(line.ends_with(' ')) << "line " << lineNumber << ": " << line;
  }
  EXPECT_TRUE(help.ends_with("\n"));
}

}  // namespace
}  // namespace exam
