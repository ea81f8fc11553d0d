// The real exam-server with its board, over 127.0.0.1: the page and the API,
// the token of a board bound off loopback, and the audit lines of actions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "ServerFixture.h"

namespace exam::testing {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

// Holds only the status and the body of one board response.
struct HttpReply {
  unsigned status = 0;
  std::string body;
};

HttpReply Fetch(std::uint16_t port, http::verb method, const std::string& target, const std::string& body = {},
                const std::string& bearer = {}) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!bearer.empty()) request.set(http::field::authorization, "Bearer " + bearer);
  if (method == http::verb::post) {
    request.set("X-Exam-Board", "1");
    request.set(http::field::content_type, "application/json");
  }
  request.body() = body;
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return {response.result_int(), response.body()};
}

class BoardProcessTest : public ExamServerTest {
 protected:
  // The board's URL lines from the start-up output.
  std::string BoardLine() {
    // Waits up to ten seconds for the board line. The regex captures the URL up to the next
    // whitespace.
    EXPECT_TRUE(server->WaitForOutput("board ", 10s)) << server->Output();
    const std::string output = server->Output();
    std::smatch match;
    EXPECT_TRUE(std::regex_search(output, match, std::regex("board (http://\\S+)"))) << output;
    // An empty result makes PortOf return 0, which callers assert against.
    return match.empty() ? std::string() : match[1].str();
  }

  static std::uint16_t PortOf(const std::string& url) {
    std::smatch match;
    // Takes the first ":digits/" in the URL, that is, the port before the path.
    if (!std::regex_search(url, match, std::regex(":(\\d+)/"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }

  static std::string TokenOf(const std::string& url) {
    const auto at = url.find("?token=");
    // Takes everything after "?token=" (7 characters), so the token must be the URL's last query
    // parameter.
    return at == std::string::npos ? std::string() : url.substr(at + 7);
  }

  const std::vector<TestCandidate> candidates = MakeCandidates(3);
};

TEST_F(BoardProcessTest, ALoopbackBoardShowsALoginAndRecordsTheInvigilatorsActions) {
  // Port 0 lets the system choose. The real port is read back from the printed URL.
  StartServer(candidates, {"--board", "127.0.0.1:0"});
  const std::string url = BoardLine();
  EXPECT_NE(server->Output().find("(this PC only)"), std::string::npos);
  const std::uint16_t boardPort = PortOf(url);
  ASSERT_NE(boardPort, 0);

  const HttpReply page = Fetch(boardPort, http::verb::get, "/");
  EXPECT_EQ(page.status, 200U);
  EXPECT_NE(page.body.find("考场实时看板"), std::string::npos);

  TestClient workstation = TestClient::Connect(port, "127.0.0.23");
  ASSERT_EQ(workstation.Request(candidates[1].Login()), "1");
  const auto state = nlohmann::json::parse(Fetch(boardPort, http::verb::get, "/api/state").body);
  EXPECT_EQ(state["session"]["present"], 1);
  EXPECT_EQ(state["candidates"][1]["status"], "present");
  EXPECT_EQ(state["candidates"][1]["workstation"], "127.0.0.23");
  // The board must not show even the first ten characters of the candidate's ID-card number.
  EXPECT_EQ(state["candidates"][1]["idCard"].get<std::string>().find(candidates[1].idCard.substr(0, 10)),
            std::string::npos);

  const std::string number = candidates[1].number;
  EXPECT_EQ(Fetch(boardPort, http::verb::post, "/api/candidates/" + number + "/note",
                  R"({"text":"按了信息有误，已举手"})").status,
            200U);
  EXPECT_EQ(Fetch(boardPort, http::verb::post, "/api/candidates/" + number + "/release",
                  R"({"reason":"换机"})").status,
            200U);
  // An unknown candidate gets 404. A 201-character note gets 400 and adds no note, so the note
  // count below stays 1.
  EXPECT_EQ(Fetch(boardPort, http::verb::post, "/api/candidates/2099999999/release", "").status, 404U);
  EXPECT_EQ(Fetch(boardPort, http::verb::post, "/api/candidates/" + number + "/note",
                  R"({"text":")" + std::string(201, 'x') + R"("})").status,
            400U);

  const auto after = nlohmann::json::parse(Fetch(boardPort, http::verb::get, "/api/state").body);
  EXPECT_EQ(after["candidates"][1]["status"], "left");
  EXPECT_EQ(after["candidates"][1]["notes"].size(), 1U);
  // The seat is free, the connection is not: the same workstation may log in again.
  ASSERT_EQ(workstation.Request(candidates[1].Login()), "1");

  const HttpReply attendance = Fetch(boardPort, http::verb::get, "/attendance.csv");
  EXPECT_EQ(attendance.status, 200U);
  EXPECT_TRUE(attendance.body.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(attendance.body.find(number), std::string::npos);

  // The test stops the server and waits for it before reading AuditRows, so the log is complete.
  server->Signal(SIGINT);
  ASSERT_TRUE(server->WaitForExit().has_value());
  bool noted = false;
  bool released = false;
  for (const auto& row : AuditRows()) {
    // Rows too short to have a detail column are skipped before indexing into it.
    if (row.size() < kDetail + 1) continue;
    // A note line puts the board client's address in the address column. A release line puts the
    // address and the reason in its detail.
    if (row[kResult] == "noted") {
      noted = row[kAddress] == "127.0.0.1" && row[kCandidate] == number &&
              row[kDetail].find("按了信息有误") != std::string::npos;
    }
    if (row[kResult] == "released") {
      released = row[kCandidate] == number && row[kDetail].find("127.0.0.1") != std::string::npos &&
                 row[kDetail].find("换机") != std::string::npos;
    }
  }
  EXPECT_TRUE(noted) << "no note line in the audit log";
  EXPECT_TRUE(released) << "no release line in the audit log";
}

TEST_F(BoardProcessTest, ABoardOffLoopbackNeedsTheTokenItKeepsPrivatelyAcrossRestarts) {
  StartServer(candidates, {"--board", "0.0.0.0:0"});
  const std::string url = BoardLine();
  const std::string token = TokenOf(url);
  ASSERT_EQ(token.size(), 32U) << url;
  const std::uint16_t boardPort = PortOf(url);

  // Each page, script, event stream and export answers 401 without a token and leaks no roster
  // name.
  for (const std::string target : {"/", "/api/state", "/api/events", "/attendance.csv", "/board.js"}) {
    const HttpReply refused = Fetch(boardPort, http::verb::get, target);
    EXPECT_EQ(refused.status, 401U) << target;
    EXPECT_EQ(refused.body.find("张伟"), std::string::npos) << target;
  }
  EXPECT_EQ(Fetch(boardPort, http::verb::post, "/api/candidates/" + candidates[0].number + "/note",
                  R"({"text":"x"})").status,
            401U);
  // The token is accepted in the query and as a Bearer header alike.
  EXPECT_EQ(Fetch(boardPort, http::verb::get, "/api/state?token=" + token).status, 200U);
  EXPECT_EQ(Fetch(boardPort, http::verb::get, "/api/state", {}, token).status, 200U);

  // The token file sits in the fixture's directory with mode 0600. Its first line is the token,
  // and its second line is a URL carrying it.
  const auto tokenFile = directory / "exam-board-token.txt";
  struct stat status {};
  ASSERT_EQ(::stat(tokenFile.c_str(), &status), 0) << server->Output();
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  std::ifstream kept(tokenFile);
  std::string firstLine;
  std::string secondLine;
  std::getline(kept, firstLine);
  std::getline(kept, secondLine);
  EXPECT_EQ(firstLine, "token=" + token);
  EXPECT_NE(secondLine.find("?token=" + token), std::string::npos);

  server->Signal(SIGINT);
  ASSERT_TRUE(server->WaitForExit().has_value());
  // Starting again in the same directory must print the token from that file.
  StartServer(candidates, {"--board", "0.0.0.0:0"});
  EXPECT_EQ(TokenOf(BoardLine()), token) << "a restart keeps the token";
}

TEST_F(BoardProcessTest, AGivenTokenIsTheOneAsked) {
  StartServer(candidates, {"--board", "0.0.0.0:0", "--board-token", "invigilators-only"});
  const std::string url = BoardLine();
  EXPECT_EQ(TokenOf(url), "invigilators-only");
  // Only the exact given token passes; a prefix of it gets 401.
  EXPECT_EQ(Fetch(PortOf(url), http::verb::get, "/api/state", {}, "invigilators-only").status, 200U);
  EXPECT_EQ(Fetch(PortOf(url), http::verb::get, "/api/state", {}, "invigilators").status, 401U);
}

TEST_F(BoardProcessTest, WithoutItsPortTheBoardIsMissedButTheExamGoesOn) {
  StartServer(candidates, {"--board", "127.0.0.1:0"});
  const std::uint16_t taken = PortOf(BoardLine());
  // A second server asks for the board port the first one holds. It has its own log file, so the
  // two never share an audit log.
  auto other = std::make_unique<ServerProcess>(std::vector<std::string>{
      "--roster", WriteRoster(candidates).string(), "--listen", "127.0.0.1:0", "--log",
      (directory / "other.csv").string(), "--board", "127.0.0.1:" + std::to_string(taken)});
  const std::uint16_t otherPort = other->WaitForPort();
  ASSERT_NE(otherPort, 0) << other->Output();
  // The board fails to bind and warns, yet the exam port still answers a login.
  EXPECT_TRUE(other->WaitForOutput("WARNING board not started", 10s)) << other->Output();
  EXPECT_EQ(TestClient::Connect(otherPort).Request(candidates[0].Login()), "1");
}

TEST_F(BoardProcessTest, BoardOffMeansNoBoard) {
  StartServer(candidates, {"--board", "off"});
  // The Ctrl+C hint shows that start-up has finished. No line then starts with "board ".
  EXPECT_TRUE(server->WaitForOutput("Ctrl+C", 10s));
  EXPECT_EQ(server->Output().find("board "), std::string::npos) << server->Output();
}

// Each room's tokens with the sample's two rooms: kept privately across
// restarts, limiting even on a loopback board, and a bad file of the
// operator's leaves the board off, the exam on.
class RoomTokenProcessTest : public BoardProcessTest {
 protected:
  // Starts the sample two-room roster on its own listen port and log, with the given options
  // appended.
  void StartRooms(std::vector<std::string> extraArguments) {
    std::vector<std::string> arguments{"--roster", EXAM_SERVER_SAMPLE_ROOMS_ROSTER, "--rooms", EXAM_SERVER_SAMPLE_ROOMS,
                                       "--listen", "127.0.0.1:0", "--log", logPath.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    server = std::make_unique<ServerProcess>(arguments);
    port = server->WaitForPort();
    ASSERT_NE(port, 0) << server->Output();
  }

  void Restart(std::vector<std::string> extraArguments) {
    server->Signal(SIGINT);
    ASSERT_TRUE(server->WaitForExit().has_value());
    StartRooms(std::move(extraArguments));
  }

  std::string KeptRoomTokens() {
    std::ifstream kept(directory / "exam-room-tokens.txt");
    return std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>());
  }

  // Returns the rest of the line after the first "\n" followed by the prefix, searching from
  // `after`. For example, "\ntoken=abc\nprojector=d" with the prefix "token=" gives "abc". The
  // newline it needs is why callers put "\n" in front of the file text. A match on an unterminated
  // last line runs to the end of the text.
  static std::string Line(const std::string& text, const std::string& prefix, std::size_t after = 0) {
    const auto at = text.find("\n" + prefix, after);
    if (at == std::string::npos) return {};
    return text.substr(at + 1 + prefix.size(), text.find('\n', at + 1) - at - 1 - prefix.size());
  }
};

TEST_F(RoomTokenProcessTest, RoomTokensAreKeptPrivatelyAndReusedAcrossRestarts) {
  StartRooms({"--board", "0.0.0.0:0"});
  const std::uint16_t boardPort = PortOf(BoardLine());
  ASSERT_TRUE(server->WaitForOutput("exam-room-tokens.txt", 10s)) << server->Output();
  struct stat status {};
  ASSERT_EQ(::stat((directory / "exam-room-tokens.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  const std::string kept = "\n" + KeptRoomTokens();
  // The first match belongs to the first room listed.
  const std::string roomToken = Line(kept, "token=");
  const std::string projectorToken = Line(kept, "projector=");
  ASSERT_EQ(roomToken.size(), 32U) << kept;
  ASSERT_EQ(projectorToken.size(), 32U) << kept;
  // The first room's name appears percent-encoded in both the room URL and the projector URL.
  EXPECT_NE(kept.find("/rooms/%E7%AC%AC1%E8%80%83%E5%9C%BA?token=" + roomToken), std::string::npos) << kept;
  EXPECT_NE(kept.find("/rooms/%E7%AC%AC1%E8%80%83%E5%9C%BA/projector?token=" + projectorToken), std::string::npos);

  const std::string room1 = "/api/rooms/%E7%AC%AC1%E8%80%83%E5%9C%BA";
  const std::string room2 = "/api/rooms/%E7%AC%AC2%E8%80%83%E5%9C%BA";
  // A room token opens only its own room's state, and a projector token only its projector state.
  // Both get 403, not 401, elsewhere, including the whole-session state.
  EXPECT_EQ(Fetch(boardPort, http::verb::get, room1 + "/state", {}, roomToken).status, 200U);
  EXPECT_EQ(Fetch(boardPort, http::verb::get, room2 + "/state", {}, roomToken).status, 403U);
  EXPECT_EQ(Fetch(boardPort, http::verb::get, room1 + "/projector-state", {}, projectorToken).status, 200U);
  EXPECT_EQ(Fetch(boardPort, http::verb::get, room1 + "/state", {}, projectorToken).status, 403U);
  EXPECT_EQ(Fetch(boardPort, http::verb::get, "/api/state", {}, roomToken).status, 403U);

  Restart({"--board", "0.0.0.0:0"});
  BoardLine();
  ASSERT_TRUE(server->WaitForOutput("exam-room-tokens.txt", 10s)) << server->Output();
  // The port is new; the tokens are the same.
  const auto tokensOnly = [](const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("room=") || line.starts_with("token=") || line.starts_with("projector=")) lines += line + "\n";
    }
    return lines;
  };
  EXPECT_EQ(tokensOnly(KeptRoomTokens()), tokensOnly(kept)) << "a restart keeps every room's tokens";
  EXPECT_NE(kept.find("\nroom=第2考场\n"), std::string::npos) << kept;
}

TEST_F(RoomTokenProcessTest, ARoomTokenLimitsALoopbackBoardToo) {
  const auto given = directory / "room-tokens.csv";
  // The operator supplies a token for the second room only.
  std::ofstream(given, std::ios::binary) << "room,token\n第2考场,second-room-token-22\n";
  StartRooms({"--board", "127.0.0.1:0", "--room-tokens", given.string()});
  const std::uint16_t boardPort = PortOf(BoardLine());
  // On loopback, a request without a token still sees everything. Presenting the room's token
  // narrows it to that room.
  EXPECT_EQ(Fetch(boardPort, http::verb::get, "/api/state").status, 200U);
  EXPECT_EQ(Fetch(boardPort, http::verb::get, "/api/state", {}, "second-room-token-22").status, 403U);
  const HttpReply own = Fetch(boardPort, http::verb::get, "/api/rooms/%E7%AC%AC2%E8%80%83%E5%9C%BA/state", {},
                              "second-room-token-22");
  EXPECT_EQ(own.status, 200U);
  EXPECT_EQ(own.body.find("第1考场"), std::string::npos) << own.body;
}

TEST_F(RoomTokenProcessTest, ABadRoomTokenFileNamesItsLineAndTheExamGoesOn) {
  const auto given = directory / "room-tokens.csv";
  std::ofstream(given, std::ios::binary) << "考场,token\n第9考场,ninth-room-token-999\n";
  StartRooms({"--board", "0.0.0.0:0", "--room-tokens", given.string()});
  EXPECT_TRUE(server->WaitForOutput(given.string() + ":2: room 第9考场 is not in the room plan", 10s))
      << server->Output();
  EXPECT_EQ(server->Output().find("board http"), std::string::npos) << server->Output();
}

}  // namespace
}  // namespace exam::testing
