// What an exam day throws at the server, each reproduced against the real
// binary: a closed terminal, a blocked console, double clicks, a full disk,
// a failing disk, a flood from one address, a restart, and who may read
// the files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace exam::testing {
namespace {

// LeakSanitizer stops the process with ptrace at exit, which it cannot do
// under strace: a server built with AddressSanitizer runs without it there.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search resumes one byte past each match, so overlapping matches count: "aa" occurs 3 times
// in "aaaa".
std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Rows too short to have a reason cell are skipped instead of indexed, so a torn row cannot read
// out of range.
std::size_t CountRows(const std::vector<std::vector<std::string>>& rows, const std::string& reason) {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [&](const auto& row) { return row.size() > kReason && row[kReason] == reason; }));
}

using ExamDayTest = ExamServerTest;

TEST_F(ExamDayTest, KeepsRunningWhenTheTerminalThatStartedItCloses) {
  const auto candidates = MakeCandidates(4);
  StartServer(candidates);
  // SIGHUP is what the process receives when its terminal closes. No exit within 500ms means the
  // signal did not stop it.
  server->Signal(SIGHUP);
  EXPECT_FALSE(server->WaitForExit(500ms).has_value()) << "died on SIGHUP:\n" << server->Output();
  EXPECT_EQ(TestClient::Connect(port).Request(candidates[0].Login()), "1");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  EXPECT_NE(server->Output().find("attendance: 1 of 4"), std::string::npos) << server->Output();
}

TEST_F(ExamDayTest, RepliesNeverWaitOnABlockedConsole) {
  constexpr int kWorkstations = 4;
  constexpr int kRounds = 600;  // far more console output than a pipe holds
  const auto candidates = MakeCandidates(kWorkstations);
  StartServer(candidates);
  // The fixture stops draining the server's console, so its output pipe fills while the logins go
  // on.
  server->PauseOutput();
  std::vector<TestClient> workstations;
  for (int i = 0; i < kWorkstations; ++i) workstations.push_back(TestClient::Connect(port, WorkstationAddress(i)));
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kWorkstations; ++i) ASSERT_TRUE(workstations[i].Send(candidates[i].Login()));
    for (int i = 0; i < kWorkstations; ++i) {
      // Each reply must come within 5s even though by now the console pipe is full.
      ASSERT_EQ(workstations[i].Receive(5s), "1") << "round " << round << ": the reply waited on the console";
    }
  }
  server->ResumeOutput();
  server->Signal(SIGTERM);
  // A longer wait for exit, since the output held back during the pause is drained first.
  EXPECT_EQ(server->WaitForExit(20s), 0);
  EXPECT_NE(server->Output().find("attendance: 4 of 4"), std::string::npos);
}

TEST_F(ExamDayTest, ADoubleClickIsJudgedOnceWithOneReply) {
  const auto candidates = MakeCandidates(4);
  StartServer(candidates);
  TestClient workstation = TestClient::Connect(port);
  // Both identical requests arrive in one send, so the server sees them in one read.
  ASSERT_TRUE(workstation.Send(candidates[0].Login() + candidates[0].Login()));
  EXPECT_EQ(workstation.Receive(), "1");
  EXPECT_EQ(workstation.Receive(300ms), std::nullopt) << "one reply for the block";
  // Two different requests in one read are still one request, judged as it came.
  ASSERT_TRUE(workstation.Send(candidates[1].Login() + candidates[2].Login()));
  // A read holding two different logins is judged as one request and refused: a single "0", logged
  // as rejected.
  EXPECT_EQ(workstation.Receive(), "0");

  const auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][kResult], "accepted");
  EXPECT_EQ(rows[0][kCandidate], candidates[0].number);
  EXPECT_EQ(rows[0][kDetail], "2 identical requests in one read");
  EXPECT_EQ(rows[1][kResult], "rejected");
}

TEST_F(ExamDayTest, AFullDiskNeverTearsALineAndRefusesWhatCannotBeLogged) {
  constexpr int kLogins = 30;
  const auto candidates = MakeCandidates(kLogins);
  // Room for the header and about ten lines.
  StartServer(candidates, {}, {"prlimit", "--fsize=1000", "--"});
  int accepted = 0;
  for (int i = 0; i < kLogins; ++i) {
    const auto reply = TestClient::Connect(port, WorkstationAddress(i)).Request(candidates[i].Login());
    ASSERT_TRUE(reply == "1" || reply == "0") << i;
    // The bool adds 1 for each "1", so accepted counts the logins the server confirmed.
    accepted += *reply == "1";
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, kLogins) << "the limit was never reached";
  ASSERT_TRUE(server->WaitForOutput("ERROR audit log", 5s)) << server->Output();

  const std::string log = ReadFile(logPath);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n') << "torn last line:\n" << log;
  const auto rows = AuditRows();
  // Every row must have exactly 22 cells: a torn line would have fewer, and two lines run together
  // would have more.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 22u) << "a torn or glued line:\n" << log;
  EXPECT_EQ(CountRows(rows, "accepted"), static_cast<std::size_t>(accepted)) << "every \"1\" is in the log";
  // Across all 30 logins the error is printed once.
  EXPECT_EQ(CountOf(server->Output(), "ERROR audit log"), 1u) << "reported once a minute, not per request";

  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
}

TEST_F(ExamDayTest, AFailedSyncRefusesTheHeldLoginAndGoesOnInANewFile) {
  const auto candidates = MakeCandidates(4);
  // Sync 1 is the new log's own, 2 covers the first login, 3 the second.
  StartServer(candidates, {}, {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-e", "trace=fdatasync",
                               "-e", "inject=fdatasync:error=EIO:when=3", "--"});
  TestClient first = TestClient::Connect(port, WorkstationAddress(0));
  TestClient second = TestClient::Connect(port, WorkstationAddress(1));
  TestClient third = TestClient::Connect(port, WorkstationAddress(2));
  EXPECT_EQ(first.Request(candidates[0].Login()), "1");
  // The second login's line was in the sync that failed, so it gets "0" even though its line was
  // written.
  EXPECT_EQ(second.Request(candidates[1].Login()), "0") << "its line was never synced";
  EXPECT_EQ(third.Request(candidates[2].Login()), "1") << "the server goes on in a new file";
  EXPECT_EQ(second.Request(candidates[1].Login()), "1") << "the same connection may try again";
  EXPECT_TRUE(server->WaitForOutput("sync failed", 5s)) << server->Output();

  // After the failed sync the server goes on in audit-2.csv in the same directory, named after the
  // first log.
  const std::filesystem::path next = directory / "audit-2.csv";
  ASSERT_TRUE(std::filesystem::exists(next)) << server->Output();
  const auto rows = AuditRowsOf(next);
  ASSERT_GE(rows.size(), 4u);
  // The new file opens with a "continued" row naming the old log's failed sync, then a "revoked"
  // row for the second candidate, whose login was refused.
  EXPECT_EQ(rows[0][kResult], "continued");
  EXPECT_NE(rows[0][kDetail].find(logPath.string() + ": sync failed"), std::string::npos) << rows[0][kDetail];
  EXPECT_EQ(rows[1][kResult], "revoked");
  EXPECT_EQ(rows[1][kCandidate], candidates[1].number);

  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  // Three logged in: the first, the third, and the second on its retry.
  EXPECT_NE(server->Output().find("attendance: 3 of 4"), std::string::npos) << server->Output();

  // A restart reads both files: the refused login does not count, the later one does.
  StartServer(candidates);
  // Stopped right away with no logins, so its attendance comes only from what it read from both
  // files.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  EXPECT_NE(server->Output().find("attendance: 3 of 4"), std::string::npos) << server->Output();
}

TEST_F(ExamDayTest, ARestartKeepsTheAttendanceOfTheWholeSession) {
  const auto candidates = MakeCandidates(4);
  StartServer(candidates);
  EXPECT_EQ(TestClient::Connect(port, WorkstationAddress(0)).Request(candidates[0].Login()), "1");
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0);

  StartServer(candidates);
  EXPECT_EQ(TestClient::Connect(port, WorkstationAddress(1)).Request(candidates[1].Login()), "1");
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0);
  const std::string output = server->Output();
  EXPECT_NE(output.find("attendance: 2 of 4"), std::string::npos) << output;
  // The first candidate's number, set off by two spaces, appears before the "not logged in" part,
  // so the second run lists it among those logged in.
  EXPECT_LT(output.find("  " + candidates[0].number + "  "), output.find("not logged in")) << "the earlier run's login";
}

TEST_F(ExamDayTest, OneAddressCannotTakeEveryDescriptorOrFloodTheLog) {
  const auto candidates = MakeCandidates(4);
  StartServer(candidates, {"--attendance", (directory / "attendance.csv").string()});
  const std::string flooder = WorkstationAddress(7);
  std::vector<TestClient> held;
  // Sixteen connections from one address are each served, so the per-address limit is at least
  // sixteen.
  for (int i = 0; i < 16; ++i) {
    held.push_back(TestClient::Connect(port, flooder));
    ASSERT_EQ(held.back().Request("junk"), "0") << i;  // accepted and served
  }
  for (int i = 0; i < 10; ++i) {
    TestClient over = TestClient::Connect(port, flooder);
    // Each further connection from the same address must be closed by the server within 5s.
    EXPECT_TRUE(over.WaitForClose(5s)) << "connection " << 17 + i << " from one address was kept";
  }
  EXPECT_EQ(TestClient::Connect(port, WorkstationAddress(8)).Request(candidates[0].Login()), "1")
      << "other addresses are served";
  // Junk keeps coming on a connection that is already held, so it is counted against the address
  // rather than refused at connect.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(held[0].Request("more junk"), "0");

  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0);
  const std::string output = server->Output();
  EXPECT_EQ(CountOf(output, "--max-connections-per-address"), 1u) << "reported once a minute:\n" << output;
  const auto rows = AuditRows();
  // 16 + 40 = 56 junk requests came from the flooder. 5 are logged as malformed, and the other 51
  // are summed in one aggregated row.
  EXPECT_EQ(CountRows(rows, "malformed"), 5u) << "junk beyond five a minute is counted, not logged";
  ASSERT_EQ(CountRows(rows, "aggregated"), 1u);
  const auto aggregated = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row[kReason] == "aggregated"; });
  EXPECT_EQ((*aggregated)[kDetail], "51 more junk or throttled requests from " + flooder + " in the last minute");
}

TEST_F(ExamDayTest, TheAuditLogAndTheAttendanceAreForTheOwnerOnly) {
  const auto candidates = MakeCandidates(2);
  const auto attendance = directory / "attendance.csv";
  StartServer(candidates, {"--attendance", attendance.string()});
  EXPECT_EQ(TestClient::Connect(port).Request(candidates[0].Login()), "1");
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0);
  for (const auto& path : {logPath, attendance}) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Masking with 0777 keeps only the permission bits, which must give read and write to the
    // owner and nothing to anyone else.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
  }
  const std::string csv = ReadFile(attendance);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "a BOM, so spreadsheets on Chinese Windows read the names";
  EXPECT_NE(csv.find(candidates[0].number + ",张伟,已登录,"), std::string::npos) << csv;
  // The absent candidate's row has empty cells after its status, where the logged-in row has a
  // value.
  EXPECT_NE(csv.find(candidates[1].number + ",李娜,缺考,,"), std::string::npos) << csv;
}

// Replies are read from strace's record of the server's system calls: each
// accepted login's "1" goes out only after a sync that began after its
// audit line was written has returned.
TEST_F(ExamDayTest, AnAcceptedLoginIsDurableBeforeItsReplyLeaves) {
  constexpr int kLogins = 5;
  const auto candidates = MakeCandidates(kLogins);
  const auto trace = directory / "trace.txt";
  // -s 256 keeps written buffers long enough to show the audit line. Only writes, syncs and sends
  // are traced, and signals are left out of the record.
  StartServer(candidates, {}, {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-s", "256", "-o", trace.string(), "-e",
                               "trace=write,fdatasync,sendto,sendmsg", "-e", "signal=none", "--"});
  TestClient workstation = TestClient::Connect(port);
  for (int i = 0; i < kLogins; ++i) ASSERT_EQ(workstation.Request(candidates[i].Login()), "1") << i;
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitForExit(), 0);

  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // With -f, a call that another thread interrupts is split into an "<unfinished ...>" line and a
  // "<... fdatasync resumed>" line. The start pattern matches both a whole call and the first
  // half. The zero-return pattern matches a whole call or a resumed half that returned 0.
  const std::regex syncStarted(R"(fdatasync\(\d+)");
  const std::regex syncReturnedZero(R"((fdatasync\(\d+\)|<\.\.\. fdatasync resumed>\)) += 0)");
  // A send whose buffer shows "1" is taken as an accepted login's reply.
  const std::regex replyOne(R"((sendto|sendmsg)\(\d+, .*"1")");
  // Each search begins after the previous login's reply. The logins are sent one at a time, so
  // their lines come in order.
  std::size_t from = 0;
  for (int i = 0; i < kLogins; ++i) {
    const std::string auditLine = "," + candidates[i].number + ",";
    // The audit line is found as a write holding both the candidate's number between commas and
    // ",accepted,".
    std::size_t written = from;
    while (written < lines.size() &&
           !(lines[written].find("write(") != std::string::npos && lines[written].find(auditLine) != std::string::npos &&
             lines[written].find(",accepted,") != std::string::npos)) {
      ++written;
    }
    ASSERT_LT(written, lines.size()) << "no audit line for login " << i;
    std::size_t replied = written;
    while (replied < lines.size() && !std::regex_search(lines[replied], replyOne)) ++replied;
    ASSERT_LT(replied, lines.size()) << "no reply for login " << i;
    bool started = false;
    bool covered = false;
    // Between the write and the reply, a sync must first be seen to start and then, on that line
    // or a later one, a sync must return 0.
    for (std::size_t k = written + 1; k < replied && !covered; ++k) {
      started = started || std::regex_search(lines[k], syncStarted);
      covered = started && std::regex_search(lines[k], syncReturnedZero);
    }
    EXPECT_TRUE(covered) << "login " << i << ": \"1\" left before a sync covering its line returned";
    from = replied + 1;
  }
}

}  // namespace
}  // namespace exam::testing
