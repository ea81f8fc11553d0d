// Rooms and seats against the real binary: the checks of the roster's seats
// and the room plan, and logins from other seats' workstations, each
// workstation on its own loopback address as the plan gives it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace exam::testing {
namespace {

// Seats 01..04 of 第1考场 are assigned, 05 is spare; seat N is at 127.0.31.N.
std::string SeatAddress(int seat) { return "127.0.31." + std::to_string(seat); }

// Before each test body runs, this fixture writes four candidates into seats 01 to 04 of one room
// and a five-seat plan. A test may replace the plan with WritePlan before starting the server.
class RoomsTest : public ExamServerTest {
 protected:
  void SetUp() override {
    ExamServerTest::SetUp();
    candidates = MakeCandidates(4);
    std::ofstream roster(directory / "roster.csv", std::ios::binary);
    // The roster carries room and seat columns, so each candidate has an assigned seat to compare
    // with the workstation's address.
    roster << "准考证号,身份证号,姓名,性别,考场,座位号\r\n";
    for (int i = 0; i < 4; ++i) {
      // Candidate i goes to seat 0 followed by i + 1; for example, candidate 1 gets seat 02, which
      // is at SeatAddress(2).
      roster << candidates[i].number << ',' << candidates[i].idCard << ",考生" << i << ",女,第1考场,0" << i + 1
             << "\r\n";
    }
    // The plan starts with the UTF-8 byte-order mark that the check output reports. Every seat is
    // in row 1, and its column is its seat number.
    std::string plan = "\xEF\xBB\xBF考场,座位号,IP地址,行,列\r\n";
    for (int seat = 1; seat <= 5; ++seat) {
      plan += "第1考场,0" + std::to_string(seat) + "," + SeatAddress(seat) + ",1," + std::to_string(seat) + "\r\n";
    }
    WritePlan(plan);
  }

  // Truncates rooms.csv, so the plan is replaced rather than added to.
  void WritePlan(const std::string& text) { std::ofstream(directory / "rooms.csv", std::ios::binary) << text; }

  // The roster and the plan always come first, then the caller's options.
  std::vector<std::string> Arguments(std::vector<std::string> extra) const {
    std::vector<std::string> arguments{"--roster", (directory / "roster.csv").string(), "--rooms",
                                       (directory / "rooms.csv").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  // Runs the server with the files and `extra`, waits for its port.
  void StartWith(std::vector<std::string> extra) {
    // The server listens on port 0 with the board off, and the caller's options follow.
    std::vector<std::string> arguments =
        Arguments({"--listen", "127.0.0.1:0", "--log", logPath.string(), "--board", "off"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    server = std::make_unique<ServerProcess>(arguments);
    port = server->WaitForPort();
    ASSERT_NE(port, 0) << server->Output();
  }

  std::vector<std::string> LastAuditRow() {
    const auto rows = AuditRows();
    // Empty when the log has no rows, so callers check the size before indexing.
    return rows.empty() ? std::vector<std::string>{} : rows.back();
  }

  std::vector<TestCandidate> candidates;
};

TEST_F(RoomsTest, CheckWarnsAndSummarisesEachRoom) {
  // With --check the run ends by itself, with status 0 despite the warnings.
  server = std::make_unique<ServerProcess>(Arguments({"--check"}));
  ASSERT_EQ(server->WaitForExit(), 0) << server->Output();
  const std::string output = server->Output();
  const std::string roster = (directory / "roster.csv").string();
  const std::string rooms = (directory / "rooms.csv").string();
  for (const std::string& expected : {
           roster + ":1: warning: column '性别' is not one the roster uses; ignored",
           rooms + ":6: warning: 第1考场 seat 05 (127.0.31.5) has nobody assigned",
           rooms + ": 5 seats in 1 rooms, UTF-8 with BOM",
           std::string("room 第1考场: 5 seats, 4 candidates assigned, 1 spare"),
           // Four more from the check characters of the made-up ID-card numbers.
           roster + ": 4 candidates, UTF-8, 6 warnings",
       }) {
    EXPECT_NE(output.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << output;
  }
}

TEST_F(RoomsTest, APlanWithAnAddressInTwoSeatsStopsTheCheckAndTheStart) {
  WritePlan("考场,座位号,IP地址\n第1考场,01,127.0.31.1\n第1考场,02,127.0.31.2\n第1考场,03,127.0.31.1\n");
  const std::string expected =
      (directory / "rooms.csv").string() + ":4: address 127.0.31.1 is also 第1考场 seat 01 (line 2)";
  // The same error must stop both a check and a real start, with status 1.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--check"},
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--log", logPath.string(), "--board", "off"}}) {
    server = std::make_unique<ServerProcess>(Arguments(extra));
    EXPECT_EQ(server->WaitForExit(), 1) << extra[0];
    EXPECT_NE(server->Output().find(expected), std::string::npos) << server->Output();
  }
  // The audit log is never created, so the plan is rejected before the log is opened.
  EXPECT_FALSE(std::filesystem::exists(logPath)) << "nothing started";
}

TEST_F(RoomsTest, AnotherSeatsWorkstationIsFlaggedByDefault) {
  StartWith({});
  // Without --seat-policy, the server announces the warn policy at start-up.
  EXPECT_TRUE(server->WaitForOutput("seat policy warn", 5s)) << server->Output();
  TestClient own = TestClient::Connect(port, SeatAddress(1));
  EXPECT_EQ(own.Request(candidates[0].Login()), "1");
  // Candidate 1 is assigned seat 02 but logs in from the spare seat 05.
  TestClient other = TestClient::Connect(port, SeatAddress(5));
  EXPECT_EQ(other.Request(candidates[1].Login()), "1");
  // An address that is in no seat of the plan.
  TestClient unplanned = TestClient::Connect(port, "127.0.32.9");
  EXPECT_EQ(unplanned.Request(candidates[2].Login()), "1");
  // The stop waits until the console has reported the unplanned login.
  ASSERT_TRUE(server->WaitForOutput("a workstation in no plan", 5s)) << server->Output();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);

  const auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0][kReason], "accepted");
  EXPECT_EQ(rows[1][kAddress], SeatAddress(5));
  EXPECT_EQ(rows[1][kResult], "accepted");
  // Under the default policy the reply is 1, but the reason records the wrong seat.
  EXPECT_EQ(rows[1][kReason], "wrong seat");
  std::ifstream log(logPath, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("," + SeatAddress(5) + ",") , std::string::npos);
  // The detail holds a comma, so the raw file has it in double quotes; AuditRows would strip them.
  EXPECT_NE(text.find(",accepted,wrong seat,\"assigned 第1考场 seat 02, at 第1考场 seat 05\","), std::string::npos)
      << text;
  EXPECT_EQ(rows[1][kWorkstationRoom], "第1考场");
  EXPECT_EQ(rows[1][kWorkstationSeat], "05");
  EXPECT_EQ(rows[1][kAssignedRoom], "第1考场");
  EXPECT_EQ(rows[1][kAssignedSeat], "02");
  EXPECT_EQ(rows[2][kWorkstationSeat], "") << "a workstation in no plan";
  EXPECT_EQ(rows[2][kReason], "unplanned workstation");
  // Flagged logins still count toward attendance: 3 of 4.
  EXPECT_NE(server->Output().find("attendance: 3 of 4"), std::string::npos) << server->Output();
  EXPECT_NE(server->Output().find("WARNING"), std::string::npos) << "flagged logins stand out on the console";
}

TEST_F(RoomsTest, RefusedSeatsGetZeroAndAreNotCountedAsGuessing) {
  // Under refuse, a wrong-seat login is answered with 0.
  StartWith({"--seat-policy", "refuse"});
  TestClient spare = TestClient::Connect(port, SeatAddress(5));
  // Twelve refusals pass the ten failures that throttle wrong guesses, yet none is throttled, and
  // the own-seat login afterwards works.
  for (int attempt = 0; attempt < 12; ++attempt) {
    ASSERT_EQ(spare.Request(candidates[1].Login()), "0") << attempt;
  }
  TestClient own = TestClient::Connect(port, SeatAddress(2));
  EXPECT_EQ(own.Request(candidates[1].Login()), "1");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  const auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 13U);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(rows[i][kResult], "rejected") << i;
    EXPECT_EQ(rows[i][kReason], "wrong seat") << i << ": never throttled";
  }
  EXPECT_EQ(rows[12][kResult], "accepted");
}

TEST_F(RoomsTest, AFirstLoginAfterTheLateEntryTimeIsRefusedAndSaysWhy) {
  // A cutoff of 00:00 puts a first login at any later time of the day after it, so this login
  // counts as late.
  StartWith({"--late-entry-until", "00:00"});
  EXPECT_TRUE(server->WaitForOutput("late entry until 00:00", 5s)) << server->Output();
  TestClient workstation = TestClient::Connect(port, SeatAddress(3));
  EXPECT_EQ(workstation.Request(candidates[2].Login()), "0");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  const auto row = LastAuditRow();
  // Guards the kDetail index used below.
  ASSERT_GT(row.size(), kDetail);
  EXPECT_EQ(row[kResult], "rejected");
  EXPECT_EQ(row[kReason], "late");
  EXPECT_EQ(row[kDetail], "first login after 00:00; an invigilator may admit the candidate");
}

TEST_F(RoomsTest, ARestartKeepsTheMovesAndAdmissionsOfTheSession) {
  // What an earlier run of this session wrote, in the eight columns of the
  // files before the typed ones: candidate 0 logged in at seat 01 and was
  // moved to the spare seat 05, candidate 1 was refused as late and then
  // admitted.
  {
    std::ofstream log(logPath, std::ios::binary);
    log << "\xEF\xBB\xBFtime,peer_address,peer_port,candidate_number,name,result,reason,detail\n"
        << "2026-01-05T08:00:00.000+00:00," << SeatAddress(1) << ",50000," << candidates[0].number
        << ",考生0,accepted,accepted,\n"
        << "2026-01-05T08:10:00.000+00:00,192.168.9.7,," << candidates[0].number
        << ",考生0,moved,seat moved,\"to 第1考场 seat 05, from 第1考场 seat 01: 机器死机\"\n"
        << "2026-01-05T08:20:00.000+00:00," << SeatAddress(2) << ",50000," << candidates[1].number
        << ",考生1,rejected,late,first login after 00:00; an invigilator may admit the candidate\n"
        << "2026-01-05T08:21:00.000+00:00,192.168.9.7,," << candidates[1].number
        << ",考生1,admitted,late entry admitted,\n";
  }
  // The same cutoff applies as in the earlier run, so only the admission read back from the old
  // file lets candidate 1 in.
  StartWith({"--late-entry-until", "00:00"});
  // After the move read from the old file, seat 05 is candidate 0's seat.
  EXPECT_EQ(TestClient::Connect(port, SeatAddress(5)).Request(candidates[0].Login()), "1");
  EXPECT_EQ(TestClient::Connect(port, SeatAddress(2)).Request(candidates[1].Login()), "1");
  EXPECT_EQ(TestClient::Connect(port, SeatAddress(3)).Request(candidates[2].Login()), "0") << "late, never admitted";
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  // The old file is left as it was; the session goes on in its next file.
  std::ifstream old(logPath, std::ios::binary);
  // Header plus four rows makes five newlines, so the server appended nothing to this file.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>(), '\n'), 5);
  // audit.csv continues as audit-2.csv in the same directory.
  const std::filesystem::path next = directory / (logPath.stem().string() + "-2.csv");
  const auto rows = AuditRowsOf(next);
  ASSERT_EQ(rows.size(), 3U);
  // Seq counts the rows of this file from 1, so the third row is 3.
  EXPECT_EQ(rows[0][kSeq], "1");
  EXPECT_EQ(rows[0][kResult], "accepted");
  EXPECT_EQ(rows[0][kReason], "accepted") << "seat 05 is the moved candidate's own seat now";
  EXPECT_EQ(rows[0][kAssignedSeat], "05");
  EXPECT_EQ(rows[1][kResult], "accepted");
  EXPECT_EQ(rows[2][kReason], "late");
  EXPECT_EQ(rows[2][kSeq], "3");
}

TEST_F(RoomsTest, WithoutAPlanTheRoomColumnsChangeNothing) {
  // With no --rooms, --seat-policy refuse has no seats to compare, so a login from seat 05's
  // address is accepted.
  server = std::make_unique<ServerProcess>(std::vector<std::string>{
      "--roster", (directory / "roster.csv").string(), "--listen", "127.0.0.1:0", "--log", logPath.string(),
      "--board", "off", "--seat-policy", "refuse"});
  port = server->WaitForPort();
  ASSERT_NE(port, 0) << server->Output();
  EXPECT_EQ(TestClient::Connect(port, SeatAddress(5)).Request(candidates[0].Login()), "1");
  // Waiting for the last start-up line ensures the whole banner has been collected before checking
  // that no seat-policy line was printed.
  ASSERT_TRUE(server->WaitForOutput("Ctrl+C stops the server", 5s)) << "the last start-up line";
  EXPECT_EQ(server->Output().find("seat policy"), std::string::npos) << server->Output();
}

}  // namespace
}  // namespace exam::testing
