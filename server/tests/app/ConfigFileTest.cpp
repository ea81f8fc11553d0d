/*
 * Tests the settings-file reader and how its entries are merged into command-line arguments, first
 * against a small local option table and then through the exam server's ReadCommandLine.
 * ParseConfigText turns text into ConfigEntry records (name, value, line) or into a single
 * "file:line: message" error with no entries. MergeConfigIntoArguments turns those entries into
 * "--name=value" arguments or bare flags, places them before the command line's own arguments, and
 * drops any option the command line also gives. ServerSettingsFile writes real files to a temp
 * path named per process and per test, so ReadCommandLine can open them, and removes the file
 * after each test. The last test walks CommandLineOptions(), so every option must either read from
 * the file with the same effect as on the command line or be refused there.
 */
#include "app/ConfigFile.h"

#include "app/ServerConfig.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace exam {
namespace {

using Kind = ConfigOption::Kind;

// A program's table of its own, not the exam server's: the reader must not
// know which program it serves.
constexpr std::array kOptions{
    ConfigOption{"database"},
    ConfigOption{"listen"},
    ConfigOption{"verbose", Kind::Flag},
};

TEST(ConfigFile, ReadsNamesAndValuesWithTheirLines) {
  struct Case {
    const char* what;
    std::string_view text;
    std::vector<ConfigEntry> entries;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"comments and blank lines only", "# settings\n\n   \n\t# indented comment\n", {}},
      {"one a line, blanks dropped",
       "database = host=db port=5432\n  listen=0.0.0.0:1  \nverbose\t=\ttrue\n",
       {{"database", "host=db port=5432", 1}, {"listen", "0.0.0.0:1", 2}, {"verbose", "true", 3}}},
      {"CRLF and a BOM, as Notepad saves it", "\xEF\xBB\xBF# 考场\r\nlisten = [::]:19730\r\n\r\nverbose = false\r\n",
       {{"listen", "[::]:19730", 2}, {"verbose", "false", 4}}},
      {"no line end at the end", "listen = a", {{"listen", "a", 1}}},
      {"a # after the start is part of the value", "database = C:\\考试#1\\db # not a comment\n",
       {{"database", "C:\\考试#1\\db # not a comment", 1}}},
      {"only the first = splits", "database = a=b==c\n", {{"database", "a=b==c", 1}}},
      {"quotes are kept", "database = \"x y\"\n", {{"database", "\"x y\"", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is passed in directly; "s.conf" is the name that error messages are prefixed with,
    // as the next test's expected strings show.
    const ConfigFile file = ParseConfigText(c.text, "s.conf", kOptions);
    // An empty error string is how success is reported.
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.entries, c.entries);
  }
}

// Each case must fail with exactly one message that names the offending line, and must leave
// entries empty, so a bad file hands nothing partial to the merge. For a duplicate, the later line
// is blamed and the first is cited, even when both values are the same. A flag accepts only
// lowercase true or false.
TEST(ConfigFile, RefusesAWrongLineByFileAndLine) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  // The NUL case gives its length, 13, explicitly, because a plain literal would end the view at
  // the embedded NUL.
  const Case cases[] = {
      {"# ok\nport = 1\n", "s.conf:2: unknown setting 'port'"},
      {"--listen = 1\n", "s.conf:1: write 'listen' without the dashes"},
      {"listen = 1\n\nlisten = 2\n", "s.conf:3: listen given again (first on line 1)"},
      {"verbose = true\nverbose = true\n", "s.conf:2: verbose given again (first on line 1)"},
      {"listen 0.0.0.0:1\n", "s.conf:1: expected name = value, got 'listen 0.0.0.0:1'"},
      {"= 1\n", "s.conf:1: no name before '='"},
      {"listen =\n", "s.conf:1: listen needs a value"},
      {"verbose = yes\n", "s.conf:1: verbose is true or false, not 'yes'"},
      {"verbose = True\n", "s.conf:1: verbose is true or false, not 'True'"},
      {"listen = 1\ndatabase = \xB5\xC7\n", "s.conf:2: not UTF-8 (save the file as UTF-8)"},
      {"listen = a\x01" "b\n", "s.conf:1: control character in the line"},
      {std::string_view("listen = a\0b\n", 13), "s.conf:1: control character in the line"},
      // A name is compared exactly: no case folding, no underscores for dashes.
      {"Listen = 1\n", "s.conf:1: unknown setting 'Listen'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConfigFile file = ParseConfigText(c.text, "s.conf", kOptions);
    EXPECT_EQ(file.error, c.error);
    // On any error the entries are discarded, not just the bad line.
    EXPECT_TRUE(file.entries.empty());
  }
}

// The merged list holds the file's surviving entries first, in file order, followed by the command
// line unchanged. A file entry is dropped when the command line names the same option, whether
// spelt "--listen VALUE" or "--database=VALUE". A true flag becomes a bare "--verbose" and a false
// one vanishes. Each MergedArgument points back at its ConfigEntry, and that pointer is null for
// command-line arguments.
TEST(ConfigFile, TheCommandLineWinsAndFlagsBecomeBareOptions) {
  const ConfigFile file =
      ParseConfigText("database = d\nlisten = 1.2.3.4:5\nverbose = true\n", "s.conf", kOptions);
  ASSERT_EQ(file.error, "");
  const ConfigFile quiet = ParseConfigText("verbose = false\nlisten = x\n", "s.conf", kOptions);
  ASSERT_EQ(quiet.error, "");

  struct Case {
    const char* what;
    // A reference is enough here, because file and quiet are declared above and outlive the loop.
    const ConfigFile& file;
    std::vector<std::string> commandLine;
    std::vector<std::string> merged;
    std::vector<std::size_t> lines;  // the file's line of each, 0 for the command line's
  };
  const Case cases[] = {
      {"the file alone", file, {}, {"--database=d", "--listen=1.2.3.4:5", "--verbose"}, {1, 2, 3}},
      {"given both ways, spelt either way", file, {"--listen", "9.9.9.9:9", "--database=e"},
       {"--verbose", "--listen", "9.9.9.9:9", "--database=e"}, {3, 0, 0, 0}},
      {"a flag on the command line", file, {"--verbose"}, {"--database=d", "--listen=1.2.3.4:5", "--verbose"},
       {1, 2, 0}},
      {"a false flag is left out", quiet, {"--other"}, {"--listen=x", "--other"}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<MergedArgument> merged = MergeConfigIntoArguments(c.file, kOptions, c.commandLine);
    std::vector<std::string> texts;
    std::vector<std::size_t> lines;
    for (const MergedArgument& argument : merged) {
      texts.push_back(argument.text);
      lines.push_back(argument.entry ? argument.entry->line : 0);
    }
    EXPECT_EQ(texts, c.merged);
    EXPECT_EQ(lines, c.lines);
  }
}

// --- The exam server's settings ---------------------------------------------

class ServerSettingsFile : public ::testing::Test {
 protected:
  // The process id and test name keep parallel test processes, and the tests within one run, from
  // sharing a file.
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("exam-server-config-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf");
  }
  // A test may never call Write; remove then returns false for the missing file rather than
  // throwing.
  void TearDown() override { std::filesystem::remove(path_); }

  // Each call overwrites the same path, so looping tests reuse one file. Binary mode writes line
  // ends exactly as given.
  std::string Write(std::string_view text) {
    std::ofstream(path_, std::ios::binary) << text;
    return path_.string();
  }

  std::filesystem::path path_;
};

// All sixteen settings are written once and each one is checked on its ServerOptions field. Some
// names differ: allow-second-seat sets allowSecondLogin, session sets sessionName, central sets
// centralConninfo and centre sets centreCode, and projector-names reads "on" as true. The size
// check ties this list to the option table.
TEST_F(ServerSettingsFile, EveryOptionOfTheFileReachesTheServerAndTheCommandLineWins) {
  const std::string path = Write(
      "# the exam server of building 3\n"
      "roster = /srv/exam/roster.csv\n"
      "listen = 0.0.0.0:19740\n"
      "log = /srv/exam/a.csv\n"
      "attendance = /srv/exam/b.csv\n"
      "allow-second-seat = true\n"
      "max-connections-per-address = 200\n"
      "board = 192.168.10.5:19731\n"
      "board-token = 0123456789abcdef\n"
      "rooms = /srv/exam/rooms.csv\n"
      "room-tokens = /srv/exam/room-tokens.csv\n"
      "seat-policy = refuse\n"
      "late-entry-until = 09:15\n"
      "projector-names = on\n"
      "central = host=record.example dbname=exam sslmode=verify-full\n"
      "centre = BJ-0101\n"
      "session = 20261212-check\n");
  // ReadCommandLine also reports which settings file it read, beside the parsed CommandLine.
  const ConfiguredCommandLine fromFile = ReadCommandLine({"--config", path});
  ASSERT_EQ(fromFile.commandLine.action, CommandLine::Action::Run) << fromFile.commandLine.error;
  EXPECT_EQ(fromFile.configPath, path);
  const ServerOptions& options = fromFile.commandLine.options;
  EXPECT_EQ(options.rosterPath, "/srv/exam/roster.csv");
  EXPECT_EQ(options.listen, (ListenAddress{"0.0.0.0", 19740}));
  EXPECT_EQ(options.logPath, "/srv/exam/a.csv");
  EXPECT_EQ(options.attendancePath, "/srv/exam/b.csv");
  EXPECT_TRUE(options.allowSecondLogin);
  EXPECT_EQ(options.maxConnectionsPerAddress, 200u);
  EXPECT_EQ(options.board, (ListenAddress{"192.168.10.5", 19731}));
  EXPECT_EQ(options.boardToken, "0123456789abcdef");
  EXPECT_EQ(options.roomsPath, "/srv/exam/rooms.csv");
  EXPECT_EQ(options.roomTokensPath, "/srv/exam/room-tokens.csv");
  EXPECT_EQ(options.seatPolicy, SeatPolicy::Refuse);
  EXPECT_EQ(options.lateEntryUntil, "09:15");
  EXPECT_TRUE(options.projectorNames);
  EXPECT_EQ(options.sessionName, "20261212-check");
  EXPECT_EQ(options.centralConninfo, "host=record.example dbname=exam sslmode=verify-full");
  EXPECT_EQ(options.centreCode, "BJ-0101");
  // Every option of the table was used above.
  EXPECT_EQ(ServerConfigOptions().size(), 16u);

  // The "--config=FILE" spelling works too. --listen given before --config still wins, --check
  // switches the action to Check, and the roster is still taken from the file.
  const ConfiguredCommandLine overridden =
      ReadCommandLine({"--listen", "127.0.0.1:0", "--config=" + path, "--check", "--session", "x"});
  ASSERT_EQ(overridden.commandLine.action, CommandLine::Action::Check) << overridden.commandLine.error;
  EXPECT_EQ(overridden.commandLine.options.listen, (ListenAddress{"127.0.0.1", 0}));
  EXPECT_EQ(overridden.commandLine.options.sessionName, "x");
  EXPECT_EQ(overridden.commandLine.options.rosterPath, "/srv/exam/roster.csv");
}

// Each error is prefixed with the path and the file's line, followed by the same wording the
// command line gives for that value. check, service and config exist only on the command line, so
// the file refuses them as unknown settings.
TEST_F(ServerSettingsFile, AWrongValueIsNamedByItsLine) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> arguments;  // after --config FILE
    std::string error;                        // after "FILE:"
  };
  const Case cases[] = {
      {"roster = r.csv\nlisten = 127.0.0.1\n", {},
       "2: listen address '127.0.0.1' should look like ADDR:PORT, e.g. 0.0.0.0:19730"},
      {"roster = r.csv\n\nseat-policy = lenient\n", {}, "3: --seat-policy is warn or refuse"},
      {"late-entry-until = 9h\nroster = r.csv\n", {}, "1: --late-entry-until needs a time as HH:MM, e.g. 09:15"},
      {"roster = r.csv\nmax-connections-per-address = 0\n", {}, "2: --max-connections-per-address needs a number above 0"},
      {"roster = r.csv\nsession = a/b\n", {}, "2: --session names files, so it cannot hold / \\ : * ? \" < > |"},
      {"roster = r.csv\ncheck = true\n", {}, "2: unknown setting 'check'"},
      {"roster = r.csv\nservice = true\n", {}, "2: unknown setting 'service'"},
      {"roster = r.csv\nconfig = other.conf\n", {}, "2: unknown setting 'config'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = Write(c.text);
    // Every shown case adds no extra arguments after --config FILE.
    std::vector<std::string_view> arguments{"--config", path};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandLine commandLine = ReadCommandLine(arguments).commandLine;
    EXPECT_EQ(commandLine.action, CommandLine::Action::Fail);
    EXPECT_EQ(commandLine.error, path + ":" + c.error);
  }

  // A wrong value the command line replaces is no error.
  const std::string path = Write("roster = r.csv\nlisten = nowhere\n");
  // The file's unparsable listen is dropped in the merge because the command line gives listen, so
  // it is never checked.
  EXPECT_EQ(ReadCommandLine({"--config", path, "--listen", "127.0.0.1:0"}).commandLine.action,
            CommandLine::Action::Run);
  // The roster is still required, from one or the other.
  const std::string noRoster = Write("listen = 127.0.0.1:0\n");
  // The missing-roster error has no file prefix, since no line of the file is at fault.
  EXPECT_EQ(ReadCommandLine({"--config", noRoster}).commandLine.error, "--roster FILE is required");
  EXPECT_EQ(ReadCommandLine({"--config", noRoster, "--roster", "r.csv"}).commandLine.action, CommandLine::Action::Run);
}

// --help wins even over an unopenable file. An empty or absent --config value, or a repeated
// --config, fails before any file is read. An unknown command-line option is reported ahead of the
// file that cannot be opened.
TEST_F(ServerSettingsFile, AFileThatIsNotThereAndHelpBeforeAll) {
  const std::string missing = (std::filesystem::temp_directory_path() / "exam-server-no-such.conf").string();
  EXPECT_EQ(ReadCommandLine({"--config", missing}).commandLine.error, missing + ": cannot open settings file");
  EXPECT_EQ(ReadCommandLine({"--config", missing, "--help"}).commandLine.action, CommandLine::Action::ShowHelp);
  EXPECT_EQ(ReadCommandLine({"--roster", "r.csv", "--config"}).commandLine.error, "--config needs a file");
  EXPECT_EQ(ReadCommandLine({"--config=", "--roster", "r.csv"}).commandLine.error, "--config needs a file");
  EXPECT_EQ(ReadCommandLine({"--config", missing, "--config", missing}).commandLine.error,
            "--config given more than once");
  // The command line's own mistakes before the file's.
  EXPECT_EQ(ReadCommandLine({"--config", missing, "--bogus"}).commandLine.error, "unknown option '--bogus'");
  // Without --config the command line is read as ever.
  EXPECT_EQ(ReadCommandLine({"--roster", "r.csv"}).commandLine.options.rosterPath, "r.csv");
}

// Options not allowed in the file must be refused as unknown settings. For every other option, a
// file line with a non-default value must produce the same ServerOptions as the matching
// command-line argument, and the command line must still win when both give it.
TEST_F(ServerSettingsFile, EachSettingReadsAsTheSameOptionOnTheCommandLine) {
  // A value each option of the file accepts, other than its default.
  const std::map<std::string_view, std::string_view> accepted = {
      {"roster", "other.csv"},
      {"listen", "127.0.0.1:0"},
      {"session", "math"},
      {"log", "a.csv"},
      {"attendance", "b.csv"},
      {"rooms", "rooms.csv"},
      {"seat-policy", "refuse"},
      {"projector-names", "on"},
      {"late-entry-until", "09:15"},
      {"max-connections-per-address", "40"},
      {"board", "off"},
      {"board-token", "0123456789abcdef"},
      {"room-tokens", "t.csv"},
      {"central", "host=record.example dbname=exam"},
      {"centre", "BJ-0101"},
  };
  const ServerOptions plain = ParseCommandLine({"--roster", "r.csv"}).options;
  for (const CommandLineOption& option : CommandLineOptions()) {
    SCOPED_TRACE(option.name);
    const std::string name(option.name);
    if (!option.inSettingsFile) {
      const std::string path = Write(name + " = true\n");
      EXPECT_EQ(ReadCommandLine({"--config", path, "--roster", "r.csv"}).commandLine.error,
                path + ":1: unknown setting '" + name + "'");
      continue;
    }
    // An option that takes a value but has no entry in accepted stops the test here, so each new
    // option needs a value added above.
    ASSERT_TRUE(!option.takesValue || accepted.contains(option.name)) << "give the test a value it accepts";
    const std::string value = option.takesValue ? std::string(accepted.at(option.name)) : "true";
    const bool roster = option.name == "roster";
    // When roster itself is under test it is written alone; otherwise the file would give it
    // twice.
    const std::string path = Write((roster ? "" : "roster = r.csv\n") + name + " = " + value + "\n");
    const std::string onCommandLine = option.takesValue ? "--" + name + "=" + value : "--" + name;
    std::vector<std::string_view> commandLine = {onCommandLine};
    // The argument list copies the file's layout: roster first, then the option under test.
    if (!roster) commandLine.insert(commandLine.begin(), {"--roster", "r.csv"});

    const CommandLine fromFile = ReadCommandLine({"--config", path}).commandLine;
    ASSERT_EQ(fromFile.action, CommandLine::Action::Run) << fromFile.error;
    const CommandLine fromArguments = ParseCommandLine(commandLine);
    ASSERT_EQ(fromArguments.action, CommandLine::Action::Run) << fromArguments.error;
    EXPECT_EQ(fromFile.options, fromArguments.options);
    // A value equal to the default would make the equality above pass without showing that the
    // file had any effect.
    EXPECT_NE(fromFile.options, plain) << "the file's line changed nothing";

    // The command line's wins over the file's, for an option that may not
    // be given twice as well.
    std::vector<std::string_view> overriding = {"--config", path, "--roster", "x.csv"};
    // When roster is under test, the --roster x.csv already in the list is the overriding
    // argument. Pushing the file's value as well would give roster twice.
    if (!roster) overriding.push_back(onCommandLine);
    const CommandLine overridden = ReadCommandLine(overriding).commandLine;
    ASSERT_EQ(overridden.action, CommandLine::Action::Run) << overridden.error;
    EXPECT_EQ(overridden.options.rosterPath, "x.csv");
  }
  // A flag set false in the file is left as it is by default.
  const std::string path = Write("roster = r.csv\nallow-second-seat = false\n");
  // A false flag is dropped in the merge, so the options match the command line without it.
  EXPECT_EQ(ReadCommandLine({"--config", path}).commandLine.options, plain);
}

}  // namespace
}  // namespace exam
