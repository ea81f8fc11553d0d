// The real exam-server with its settings in a file, as the packages install it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace exam::testing {
namespace {

// Adds writing a settings file into the fixture's directory to the usual exam-server fixture.
class ConfigFileProcessTest : public ExamServerTest {
 protected:
  // Every call writes to the same path and replaces what was there. Binary mode keeps "\r\n"
  // exactly as given. The path returned is what --config takes.
  std::string WriteSettings(const std::string& text) {
    const auto path = directory / "exam-server.conf";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
};

TEST_F(ConfigFileProcessTest, TheServerRunsFromItsSettingsFileAndTheCommandLineWins) {
  const auto candidates = MakeCandidates(4);
  const std::string roster = WriteRoster(candidates).string();
  const auto fileLog = directory / "from-file.csv";
  // CRLF line ends and a comment line are written as an installer might write them. Port 0 lets
  // the server pick a free port, which WaitForPort then reads.
  const std::string settings = WriteSettings("# as the package installs it\r\nroster = " + roster +
                                             "\r\nlisten = 127.0.0.1:0\r\nlog = " + fileLog.string() +
                                             "\r\nboard = off\r\nsession = from-file\r\n");

  // The file alone.
  server = std::make_unique<ServerProcess>(std::vector<std::string>{"--config", settings});
  port = server->WaitForPort();
  // A zero port means no port was learned, and the server's output is shown for the cause.
  ASSERT_NE(port, 0) << server->Output();
  EXPECT_NE(server->Output().find("session from-file"), std::string::npos) << server->Output();
  TestClient client = TestClient::Connect(port);
  EXPECT_EQ(client.Request(candidates[1].Login()), "1");
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0) << server->Output();
  // The log the file names holds exactly the one login made in this run.
  const auto fromFile = AuditRowsOf(fileLog);
  ASSERT_EQ(fromFile.size(), 1u);
  EXPECT_EQ(fromFile[0][kCandidate], candidates[1].number);

  // The command line's --log and --session over the file's.
  server = std::make_unique<ServerProcess>(
      std::vector<std::string>{"--log", logPath.string(), "--config", settings, "--session=other"});
  port = server->WaitForPort();
  ASSERT_NE(port, 0) << server->Output();
  EXPECT_NE(server->Output().find("session other"), std::string::npos) << server->Output();
  TestClient second = TestClient::Connect(port);
  EXPECT_EQ(second.Request(candidates[2].Login()), "1");
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0) << server->Output();
  // The second run's row lands in the fixture's logPath from --log. The file's log still holds
  // only the first run's row.
  EXPECT_EQ(AuditRows().size(), 1u);
  EXPECT_EQ(AuditRowsOf(fileLog).size(), 1u);
}

TEST_F(ConfigFileProcessTest, CheckValidatesTheFileAndTheRosterItNames) {
  const std::string roster = WriteRoster(MakeCandidates(3)).string();
  struct Case {
    std::string settings;
    int exitStatus;
    std::string output;  // its last line; "CONF" stands for the settings file's path
  };
  // Exit status 0 for a good check, 2 for a setting error reported with its line in the settings
  // file, 1 when the roster it names cannot be opened.
  const Case cases[] = {
      {"roster = " + roster + "\nlisten = 127.0.0.1:0\n", 0, roster + ": 3 candidates, UTF-8, 3 warnings\n"},
      {"roster = " + roster + "\n# a comment\nport = 19730\n", 2,
       "exam-server: CONF:3: unknown setting 'port' (see --help)\n"},
      {"roster = " + roster + "\nroster = " + roster + "\n", 2,
       "exam-server: CONF:2: roster given again (first on line 1) (see --help)\n"},
      {"roster = " + roster + "\nboard = everywhere\n", 2,
       "exam-server: CONF:2: --board: listen address 'everywhere' should look like ADDR:PORT, e.g. 0.0.0.0:19730 (see --help)\n"},
      {"roster = " + (directory / "absent.csv").string() + "\n", 1,
       "exam-server: " + (directory / "absent.csv").string() + ": cannot open roster file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string settings = WriteSettings(c.settings);
    ServerProcess check({"--check", "--config", settings});
    EXPECT_EQ(check.WaitForExit(), c.exitStatus);
    std::string expected = c.output;
    // Only the first "CONF" is replaced, which is enough because each expected line holds at most
    // one.
    if (const auto at = expected.find("CONF"); at != std::string::npos) expected.replace(at, 4, settings);
    const std::string output = check.Output();
    // Searching back from size()-2 skips the final newline, so the substring is the last line with
    // its newline. With no earlier newline, rfind gives npos, which wraps to 0 after +1, and the
    // whole output is compared.
    EXPECT_EQ(output.substr(output.rfind('\n', output.size() - 2) + 1), expected) << output;
  }
}

}  // namespace
}  // namespace exam::testing
