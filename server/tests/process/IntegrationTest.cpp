// Runs the real exam-server on 127.0.0.1 and talks to it as workstations do.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace exam::testing {
namespace {

// A thousand workstations each send one request before any reply is read, so all requests are in
// flight at once. Every reply, every audit row and the shutdown summary are then checked against
// what each workstation sent.
TEST_F(ExamServerTest, ThousandConcurrentLoginsGetTheRightAnswers) {
  constexpr int kWorkstations = 1000;
  const auto candidates = MakeCandidates(kWorkstations);
  StartServer(candidates);

  struct Expectation {
    std::string request;
    std::string reply;
    std::string reason;
  };
  std::vector<Expectation> expected;
  for (int i = 0; i < kWorkstations; ++i) {
    const TestCandidate& candidate = candidates[i];
    // Indices 5, 116, 227 and so on up to 893 take this branch: nine in all, since 893 + 111
    // passes 999, and i + 1 always stays inside the roster. Each sends its own number with the
    // next candidate's ID card.
    if (i % 111 == 5) {
      // Nine wrong guesses, each from its own workstation.
      expected.push_back({candidate.number + "fg" + candidates[i + 1].idCard, "0", "wrong ID-card number"});
    } else if (candidate.idCard.back() == 'X' && i % 2 == 1) {
      // ID cards end in X only when i % 4 == 3, which is always odd, so every such candidate
      // outside the branch above sends a lower-case x and must still be accepted.
      std::string lowerX = candidate.Login();
      lowerX.back() = 'x';
      expected.push_back({lowerX, "1", "accepted"});
    } else {
      expected.push_back({candidate.Login(), "1", "accepted"});
    }
  }

  std::vector<TestClient> clients;
  // WorkstationAddress(i) sets the local address that the audit rows are matched on below.
  for (int i = 0; i < kWorkstations; ++i) clients.push_back(TestClient::Connect(port, WorkstationAddress(i)));
  // All sends come before the first receive, so the whole load reaches the server together.
  for (int i = 0; i < kWorkstations; ++i) ASSERT_TRUE(clients[i].Send(expected[i].request)) << i;

  // One deadline covers all thousand replies, rather than 60 s for each.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::map<std::string, int> workstationByAddress;
  int wrongAnswers = 0;
  for (int i = 0; i < kWorkstations; ++i) {
    // The remaining time is floored at 1 ms, so clients read after the deadline still get a short
    // try instead of a zero or negative wait.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()), 1ms);
    const auto reply = clients[i].Receive(left);
    if (reply != expected[i].reply) {
      ++wrongAnswers;
      ADD_FAILURE() << "workstation " << i << " sent " << expected[i].request << ", got "
                    << reply.value_or("(nothing)");
    }
    // The audit check looks each row up with at(), which throws for an address that no workstation
    // used.
    workstationByAddress[WorkstationAddress(i)] = i;
  }
  EXPECT_EQ(wrongAnswers, 0);

  const auto rows = AuditRows();
  // There is one row per request whatever the outcome, and rows may come in any order, hence the
  // lookup by address.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kWorkstations));
  for (const auto& row : rows) {
    // 22 is the number of AuditColumn names and of fields in the header that AuditRowsOf checks.
    ASSERT_EQ(row.size(), 22u);
    const int i = workstationByAddress.at(row[kAddress]);
    EXPECT_EQ(std::stoi(row[kPort]), clients[i].LocalPort());
    // Rejected guesses are logged under the candidate number they sent, not under the ID card's
    // owner.
    EXPECT_EQ(row[kCandidate], candidates[i].number);
    EXPECT_EQ(row[kReason], expected[i].reason) << candidates[i].number;
    EXPECT_EQ(row[kResult], expected[i].reply == "1" ? "accepted" : "rejected");
  }

  // SIGTERM is a clean stop: exit status 0 and an attendance summary in the output.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(20s), 0) << server->Output();
  const std::string output = server->Output();
  // 991 is 1000 minus the nine wrong guesses; the first absent candidate is index 5, which
  // MakeCandidates numbers 2024000005.
  EXPECT_NE(output.find("attendance: 991 of 1000 candidates logged in"), std::string::npos) << output;
  EXPECT_NE(output.find("not logged in (9):\n  2024000005  "), std::string::npos);
}

// Loads the server with churn, idle, oversized, junk and never-reading connections, then checks
// that fresh workstations still get answers within two seconds each.
TEST_F(ExamServerTest, JunkOversizedSilentAndGreedyPeersDoNotDelayOthers) {
  const auto candidates = MakeCandidates(20);
  StartServer(candidates);

  // 3000 connections are opened and dropped: the even ones through Abort, the odd ones when churn
  // goes out of scope.
  for (int i = 0; i < 3000; ++i) {
    TestClient churn = TestClient::Connect(port, WorkstationAddress(i));
    if (i % 2 == 0) churn.Abort();
  }

  std::vector<TestClient> silent;
  // These two hundred stay open and send nothing until the end of the test.
  for (int i = 0; i < 200; ++i) silent.push_back(TestClient::Connect(port, WorkstationAddress(3000 + i)));

  TestClient oversized = TestClient::Connect(port, WorkstationAddress(3200));
  // 64 KiB of digits plus a separator, far past the 1 KiB limit that the audit detail checked
  // below names.
  ASSERT_TRUE(oversized.Send(std::string(64 * 1024, '7') + "fg1"));
  // The tail may arrive as further reads; every answer must still be "0".
  const auto refusal = oversized.Receive();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->find_first_not_of('0'), std::string::npos) << *refusal;
  EXPECT_TRUE(oversized.WaitForClose(15s)) << "oversized sender should be hung up on";

  std::vector<TestClient> junk;
  for (int i = 0; i < 20; ++i) {
    junk.push_back(TestClient::Connect(port, WorkstationAddress(3300 + i)));
    // Seven bytes with a NUL, 0xFF, a CR LF and the separator letters in reverse order, so no
    // request parses. The same connection is refused three times and stays usable.
    const std::string bytes{'\x00', '\xFF', static_cast<char>(i), '\r', '\n', 'g', 'f'};
    for (int round = 0; round < 3; ++round) EXPECT_EQ(junk.back().Request(bytes), "0") << i;
  }

  // Sends until the kernel buffers are full and never reads a reply.
  TestClient greedy = TestClient::Connect(port, WorkstationAddress(3400));
  ::fcntl(greedy.Descriptor(), F_SETFL, ::fcntl(greedy.Descriptor(), F_GETFL) | O_NONBLOCK);
  const std::string chunk(16 * 1024, 'J');
  // Because of O_NONBLOCK, send returns -1 once the buffers are full instead of blocking the test.
  // At most 1024 chunks of 16 KiB (16 MiB) are tried, and MSG_NOSIGNAL keeps a hang-up from
  // raising SIGPIPE.
  for (int i = 0; i < 1024 && ::send(greedy.Descriptor(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
  }

  for (std::size_t i = 0; i < 10; ++i) {
    const auto started = std::chrono::steady_clock::now();
    TestClient workstation = TestClient::Connect(port, WorkstationAddress(3500 + static_cast<int>(i)));
    EXPECT_EQ(workstation.Request(candidates[i].Login(), 2s), "1") << candidates[i].number;
    // The bound covers the connect as well as the request, so a server held up by any peer above
    // fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  // A workstation that sat silent all this time is still served.
  EXPECT_EQ(silent.front().Request(candidates[15].Login(), 2s), "1");
  EXPECT_EQ(junk.front().Request(candidates[16].Login(), 2s), "1");

  const auto rows = AuditRows();
  const auto accepted = std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row[kReason] == "accepted"; });
  // Twelve accepted: the ten fresh workstations, one silent one and one junk one.
  EXPECT_EQ(accepted, 12);
  const auto oversizedRows = std::count_if(rows.begin(), rows.end(), [](const auto& row) {
    return row[kReason] == "malformed" && row[kDetail] == "request over 1 KiB";
  });
  // At least one, because the oversized bytes may be refused over several reads.
  EXPECT_GE(oversizedRows, 1);
}

// Every reply is read before the next request goes out, then the server is killed with no chance
// to flush. The audit file must still hold a row for each of the 300 requests, in sending order.
TEST_F(ExamServerTest, AuditLogLosesNoLineWhenKilledRightAfterReplies) {
  const auto candidates = MakeCandidates(60);
  StartServer(candidates);

  std::vector<TestClient> workstations;
  // Five requests per workstation: junk stays below what gets aggregated.
  constexpr int kWorkstations = 60;
  for (int i = 0; i < kWorkstations; ++i) workstations.push_back(TestClient::Connect(port, WorkstationAddress(i)));
  struct Sent {
    std::uint16_t port;
    std::string candidate;
    std::string reason;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < 300; ++i) {
    TestClient& workstation = workstations[i % kWorkstations];
    // Since 60 is a multiple of 3, i % 3 equals the workstation index mod 3. So workstations 2, 5,
    // 8 and so on send only junk, and the others send only logins.
    const bool junk = i % 3 == 2;
    const TestCandidate& candidate = candidates[i % kWorkstations];
    const std::string request = junk ? "no separator" : candidate.Login();
    ASSERT_EQ(workstation.Request(request), junk ? "0" : "1") << i;
    // Junk rows carry an empty candidate number.
    sent.push_back({workstation.LocalPort(), junk ? "" : candidate.number, junk ? "malformed" : "accepted"});
  }
  server->Signal(SIGKILL);
  // SIGKILL is 9, so WaitForExit reports 137.
  ASSERT_EQ(server->WaitForExit(), 128 + SIGKILL);

  const auto rows = AuditRows();
  ASSERT_EQ(rows.size(), sent.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row i is line i + 2 of the audit file, because its first line is the header.
    EXPECT_EQ(std::stoi(rows[i][kPort]), sent[i].port) << "line " << i + 2;
    EXPECT_EQ(rows[i][kCandidate], sent[i].candidate) << "line " << i + 2;
    EXPECT_EQ(rows[i][kReason], sent[i].reason) << "line " << i + 2;
  }
}

// One connection sees failures, successes and repeats, then enough failures to be throttled.
TEST_F(ExamServerTest, KeepsTheConnectionAndThrottlesGuessers) {
  const auto candidates = MakeCandidates(8);
  StartServer(candidates);

  TestClient workstation = TestClient::Connect(port);
  EXPECT_EQ(workstation.Request(candidates[0].number + "fg" + candidates[1].idCard), "0");
  // A second failure, counted like the first.
  EXPECT_EQ(workstation.Request(candidates[0].Login() + "\r\n"), "0") << "the client sends no line end";
  EXPECT_EQ(workstation.Request(candidates[0].Login()), "1");
  EXPECT_EQ(workstation.Request(candidates[0].Login()), "1") << "a second press on the same connection";
  EXPECT_EQ(TestClient::Connect(port).Request(candidates[0].Login()), "1") << "same address, new connection";

  // These eight make ten failures on this workstation. The two before the successful logins still
  // count, so the successes in between did not reset the tally.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(workstation.Request("9999fg" + std::to_string(i)), "0");
  EXPECT_EQ(workstation.Request(candidates[1].Login()), "0") << "throttled after ten failures";

  const auto rows = AuditRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()[kReason], "throttled");
  // Throttled rows still name the candidate that the request was for.
  EXPECT_EQ(rows.back()[kCandidate], candidates[1].number);
  // The first row is candidate 0's wrong guess, logged with the first name that WriteRoster
  // writes.
  EXPECT_EQ(rows[0][kName], "张伟");

  server->Signal(SIGINT);
  EXPECT_EQ(server->WaitForExit(), 0);
  // Only candidate 0 logged in; the throttled candidate 1 is not counted.
  EXPECT_NE(server->Output().find("attendance: 1 of 8 candidates logged in"), std::string::npos) << server->Output();
}

// Each bad start must exit with its own status and print exactly one line.
TEST_F(ExamServerTest, BadStartsExitWithOneClearLine) {
  const auto rosterPath = WriteRoster(MakeCandidates(3)).string();
  {
    std::ofstream duplicate(directory / "duplicate.csv", std::ios::binary);
    duplicate << "准考证号,身份证号,姓名\n2024001,1,a\n2024001,2,b\n";
  }
  const std::string duplicatePath = (directory / "duplicate.csv").string();

  UniqueFd occupied(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free loopback port, which getsockname
  // reads back. The socket keeps listening, so the server's own bind to that port fails.
  ASSERT_EQ(::bind(occupied.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(occupied.Get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(occupied.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string line;
  };
  // Usage errors exit with 2; failures to open a file or to bind exit with 1.
  const Case cases[] = {
      {{}, 2, "exam-server: --roster FILE is required (see --help)"},
      {{"--roster", rosterPath, "--listen", "127.0.0.1"}, 2,
       "exam-server: listen address '127.0.0.1' should look like ADDR:PORT, e.g. 0.0.0.0:19730 (see --help)"},
      {{"--roster", (directory / "absent.csv").string()}, 1,
       "exam-server: " + (directory / "absent.csv").string() + ": cannot open roster file"},
      {{"--roster", duplicatePath}, 1,
       "exam-server: " + duplicatePath + ":3: duplicate candidate number 2024001 (first on line 2)"},
      {{"--roster", rosterPath, "--listen", busy, "--log", logPath.string()}, 1,
       "exam-server: cannot listen on " + busy + ": Address already in use"},
      {{"--roster", rosterPath, "--log", (directory / "no-dir" / "a.csv").string()}, 1,
       "exam-server: " + (directory / "no-dir" / "a.csv").string() +
           ": cannot open for appending: No such file or directory"},
  };
  for (const auto& [arguments, exitStatus, line] : cases) {
    ServerProcess process(arguments);
    EXPECT_EQ(process.WaitForExit(), exitStatus) << line;
    // The whole output must equal the line, so nothing else may be printed.
    EXPECT_EQ(process.Output(), line + "\n");
  }

  ServerProcess help({"--help"});
  EXPECT_EQ(help.WaitForExit(), 0);
  EXPECT_TRUE(help.Output().starts_with("Usage: exam-server --roster FILE")) << help.Output();
}

}  // namespace
}  // namespace exam::testing
