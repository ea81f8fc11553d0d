// The board's HTTP adapter in process, over 127.0.0.1: access rules, the
// actions' checks, bad HTTP and the push channel, with the real session and
// link on the server's loop, changed by the test as workstations would.
#include "board/BoardServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "board/BoardLink.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace exam {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Two candidates. The tests log them in with their ID card numbers, and the state shows an ID card
// masked down to its last four characters.
const Roster& TestRoster() {
  static const Roster roster = Roster::Parse(
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n");
  return roster;
}

// status is 0 when no answer could be read. headers keeps one value per field name, the last one
// read.
struct Reply {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// io_ runs the board on loop_, while client_ only backs the blocking client sockets used on the
// test thread. The session and link exist before each test body, so a test may change the session
// directly before StartBoard.
class BoardServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, read into port_ before the loop starts. The link is
  // attached and the session subscribed before Start, so every later change reaches the server.
  // The loop thread starts last, and from then on the tests touch the session, link and server
  // only through OnLoop.
  void StartBoard(std::string token, std::vector<RoomTokens> roomTokens = {}) {
    server_ = std::make_unique<BoardServer>(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0), link_,
                                            BoardAccessSettings{std::move(token), false, std::move(roomTokens)});
    link_.Attach(server_.get());
    session_.Subscribe(link_);
    server_->Start();
    port_ = server_->LocalEndpoint().port();
    loop_ = std::thread([this] { io_.run(); });
  }

  // Stop runs on the loop, not beside it. io_.stop then ends run() with any work left, and join
  // waits for the thread. A test that never started the board has no thread to join.
  void TearDown() override {
    if (!server_) return;
    OnLoop([this] { server_->Stop(); });
    io_.stop();
    loop_.join();
  }

  // Runs on the server's loop and waits for it, as a change of the session would.
  template <typename Work>
  void OnLoop(Work work) {
    // The promise blocks the test thread until work has run on the loop. Capturing by reference
    // works because this frame outlives the wait.
    std::promise<void> done;
    net::post(io_, [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  // A workstation logs in on the server's loop; the reply byte.
  char LogIn(ConnectionId connection, const std::string& address, std::string_view request) {
    // The connection is opened and logged in at the same instant. A login that awaits durability
    // is confirmed as durable (true) at once, so the byte returned is the final reply.
    char reply = '0';
    OnLoop([&] {
      const Instant now = InstantNow();
      session_.OpenConnection(connection, address, 50000, now);
      const LoginDecision decision = session_.Login(connection, request, now);
      reply = decision.awaitsDurability ? session_.LoginDurable(connection, true, now) : decision.reply;
    });
    return reply;
  }

  // Waits, bounded, until the board holds `count` connections.
  bool ConnectionsBecome(std::size_t count) {
    // Connections are accepted asynchronously, so the count is polled every 10 ms for up to 10 s
    // rather than read once.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t held = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      OnLoop([&] { held = server_->ConnectionCount(); });
      if (held == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the board holds " << held << " connections, not " << count;
    return false;
  }

  // True when the candidate's row holds at least one note; false as well when no row has that
  // number.
  bool HasNote(std::string_view candidateNumber) {
    bool found = false;
    OnLoop([&] {
      for (const BoardCandidate& row : link_.State().Candidates()) {
        if (row.view.candidateNumber == candidateNumber) found = !row.notes.empty();
      }
    });
    return found;
  }

  // A small receive buffer must be set before connecting to take effect.
  tcp::socket Connect(int receiveBuffer = 0) {
    tcp::socket socket(client_);
    socket.open(tcp::v4());
    // 0 keeps the system's default size; any other value is applied before connect, as the comment
    // above requires.
    if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // Each request gets a new connection and HTTP/1.1, with Host set to the board's loopback
  // address. Headers given here are set afterwards, so a test's own Host replaces it.
  // prepare_payload sets Content-Length from the body.
  Reply Send(http::verb method, std::string_view target, std::map<std::string, std::string> headers = {},
             std::string body = {}) {
    tcp::socket socket = Connect();
    http::request<http::string_body> request{method, std::string(target), 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    return Read(socket);
  }

  // The server may answer and stop reading before all of it is sent.
  Reply Raw(std::string_view bytes) {
    tcp::socket socket = Connect();
    boost::system::error_code ignored;
    // The write error is ignored so that an answer the server sent before closing can still be
    // read.
    net::write(socket, net::buffer(bytes), ignored);
    return Read(socket);
  }

  // Reads one response. On error the status is 0, but any body and headers parsed so far are still
  // returned.
  static Reply Read(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code error;
    http::read(socket, buffer, response, error);
    // No answer (the connection was closed) is status 0, not the parser's default 200.
    Reply reply{error ? 0U : response.result_int(), response.body(), {}};
    for (const auto& field : response) {
      reply.headers[std::string(field.name_string())] = std::string(field.value());
    }
    return reply;
  }

  // The three headers an action carries: the board's own marker, a JSON content type, and an
  // Origin equal to the board's address. The action test removes or changes one of them at a time
  // and expects 403.
  std::map<std::string, std::string> ActionHeaders() const {
    return {{"X-Exam-Board", "1"},
            {"Content-Type", "application/json"},
            {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  }

  net::io_context io_;
  net::io_context client_;
  // Declared before link_, which is built from it, so it is constructed first and destroyed last.
  // server_ comes after link_ and is destroyed before it.
  ExamSession session_{TestRoster(), {}, "roster.csv", std::chrono::system_clock::now()};
  BoardLink link_{session_};
  std::unique_ptr<BoardServer> server_;
  std::thread loop_;
  std::uint16_t port_ = 0;
};

// An empty token makes a loopback board: the page, assets, state and attendance all answer without
// credentials. The page's {{tokenQuery}} placeholder must be filled in, here with nothing.
TEST_F(BoardServerTest, ALoopbackBoardServesItsPageStateAndAttendanceWithoutAToken) {
  StartBoard("");
  Reply page = Send(http::verb::get, "/");
  EXPECT_EQ(page.status, 200U);
  EXPECT_NE(page.body.find("考场实时看板"), std::string::npos);
  EXPECT_EQ(page.body.find("{{tokenQuery}}"), std::string::npos);
  EXPECT_NE(page.body.find("href=\"board.css\""), std::string::npos);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(Send(http::verb::get, "/board.js").status, 200U);
  EXPECT_EQ(Send(http::verb::get, "/board.css").status, 200U);
  EXPECT_EQ(Send(http::verb::get, "/nothing-here").status, 404U);

  const Reply state = Send(http::verb::get, "/api/state");
  EXPECT_EQ(state.status, 200U);
  const auto json = nlohmann::json::parse(state.body);
  EXPECT_EQ(json["session"]["expected"], 2);
  EXPECT_EQ(json["candidates"][0]["idCard"], "**************663X");

  Reply attendance = Send(http::verb::get, "/attendance.csv");
  EXPECT_EQ(attendance.status, 200U);
  // The attendance export starts with the UTF-8 byte order mark and is sent as an attachment named
  // attendance.csv.
  EXPECT_EQ(attendance.body.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(attendance.headers["Content-Disposition"].find("attendance.csv"), std::string::npos);
}

TEST_F(BoardServerTest, ALoopbackBoardAnswersOnlyToLoopbackNames) {
  StartBoard("");
  // A web page whose name was re-pointed at 127.0.0.1 sends its own name.
  const Reply rebound = Send(http::verb::get, "/api/state", {{"Host", "evil.example:19731"}});
  // Refused on the Host name alone, and no candidate's name appears in the body.
  EXPECT_EQ(rebound.status, 403U);
  EXPECT_EQ(rebound.body.find("张伟"), std::string::npos);
  EXPECT_EQ(Send(http::verb::get, "/api/state", {{"Host", "localhost:19731"}}).status, 200U);
}

// With a token set, every path answers 401 with a Bearer challenge and no state, assets and
// unknown paths included, so not even a 404 tells which paths exist. The token is accepted from an
// Authorization Bearer header or a token query, and the page then carries it into its script
// links.
TEST_F(BoardServerTest, WithATokenEveryPathAnswers401AndNothingOfTheState) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  StartBoard(token);
  for (const std::string_view target : {"/", "/board.js", "/api/state", "/api/events", "/attendance.csv", "/nothing",
                                        "/api/state?token=wrong"}) {
    Reply reply = Send(http::verb::get, target);
    EXPECT_EQ(reply.status, 401U) << target;
    EXPECT_EQ(reply.headers["WWW-Authenticate"], "Bearer") << target;
    EXPECT_EQ(reply.body.find("张伟"), std::string::npos) << target;
  }
  EXPECT_EQ(Send(http::verb::get, "/api/state", {{"Authorization", "Bearer wrong"}}).status, 401U);
  // An action with every action header but no token is refused, and no note appears.
  const Reply action = Send(http::verb::post, "/api/candidates/2024001/note", ActionHeaders(), R"({"text":"x"})");
  EXPECT_EQ(action.status, 401U);
  EXPECT_FALSE(HasNote("2024001"));

  EXPECT_EQ(Send(http::verb::get, "/api/state", {{"Authorization", "Bearer " + token}}).status, 200U);
  Reply page = Send(http::verb::get, "/?token=" + token);
  EXPECT_EQ(page.status, 200U);
  EXPECT_NE(page.body.find("board.js?token=" + token), std::string::npos);
  // Any Host will do once the token is right: the board is on a LAN address.
  EXPECT_EQ(Send(http::verb::get, "/api/state?token=" + token, {{"Host", "exam-pc:19731"}}).status, 200U);
}

// A body after a HEAD answer would be read as the start of the next answer.
TEST_F(BoardServerTest, AHeadAnswerHasNoBodyErrorsIncluded) {
  StartBoard("");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // The cases are a 200, a 404 and a 405. Each pipelines a HEAD and then a GET on one connection;
  // the GET's answer parses only if the HEAD answer carried no body.
  for (const auto& [target, status] : {std::pair{"/api/state", 200U}, std::pair{"/nothing", 404U},
                                       std::pair{"/api/candidates/2024001/note", 405U}}) {
    tcp::socket socket = Connect();
    net::write(socket, net::buffer("HEAD " + std::string(target) + " HTTP/1.1\r\n" + host + "\r\n" +
                                   "GET /api/state HTTP/1.1\r\n" + host + "\r\n"));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> head;
    // skip(true) tells the parser this answer has no body whatever Content-Length says, as for an
    // answer to HEAD.
    head.skip(true);
    beast::error_code error;
    http::read(socket, buffer, head, error);
    EXPECT_FALSE(error) << target << ": " << error.message();
    EXPECT_EQ(head.get().result_int(), status) << target;
    http::response<http::string_body> next;
    http::read(socket, buffer, next, error);
    EXPECT_FALSE(error) << target << ": " << error.message();
    EXPECT_EQ(next.result_int(), 200U) << target;
    EXPECT_NE(next.body().find("\"candidates\""), std::string::npos) << target;
  }
}

// Each case is refused with its status before the session changes: the board revision read before
// every case is unchanged afterwards, and no note appears. Every refusal other than 405 has a JSON
// body with an error field.
TEST_F(BoardServerTest, ActionsAreCheckedBeforeAnythingChanges) {
  StartBoard("");
  // 201 characters of note text, which the cases below expect refused as too long.
  const std::string tooLong = R"({"text":")" + std::string(201, 'x') + R"("})";
  auto crossSite = ActionHeaders();
  crossSite["Origin"] = "http://evil.example";
  auto noHeader = ActionHeaders();
  noHeader.erase("X-Exam-Board");
  const struct {
    std::string_view label;
    http::verb method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
    unsigned status;
  } cases[] = {
      {"GET on an action", http::verb::get, "/api/candidates/2024001/note", ActionHeaders(), "", 405},
      {"no action header", http::verb::post, "/api/candidates/2024001/note", noHeader, R"({"text":"x"})", 403},
      {"another site", http::verb::post, "/api/candidates/2024001/note", crossSite, R"({"text":"x"})", 403},
      {"unknown candidate", http::verb::post, "/api/candidates/2024999/note", ActionHeaders(), R"({"text":"x"})", 404},
      {"note too long", http::verb::post, "/api/candidates/2024001/note", ActionHeaders(), tooLong, 400},
      {"not JSON", http::verb::post, "/api/candidates/2024001/note", ActionHeaders(), "text=x", 400},
      {"not UTF-8", http::verb::post, "/api/candidates/2024001/note", ActionHeaders(), "{\"text\":\"\xC0\"}", 400},
      {"no note", http::verb::post, "/api/candidates/2024001/note", ActionHeaders(), "", 400},
      {"reason not text", http::verb::post, "/api/candidates/2024001/release", ActionHeaders(), R"({"reason":1})",
       400},
      {"unknown alert", http::verb::post, "/api/alerts/99/dismiss", ActionHeaders(), "", 404},
      {"alert not a number", http::verb::post, "/api/alerts/x1/dismiss", ActionHeaders(), "", 404},
      {"POST on the state", http::verb::post, "/api/state", ActionHeaders(), "", 405},
      {"OPTIONS preflight", http::verb::options, "/api/candidates/2024001/note", ActionHeaders(), "", 405},
  };
  BoardRevision before = 0;
  OnLoop([&] { before = link_.State().Revision(); });
  for (const auto& c : cases) {
    Reply reply = Send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body;
    if (c.status != 405) {
      // With exceptions off, parse returns a discarded value for a body that is not JSON, and
      // contains() on it is false, so such a body fails the check instead of throwing.
      EXPECT_TRUE(nlohmann::json::parse(reply.body, nullptr, false).contains("error")) << c.label;
    }
  }
  OnLoop([&] { EXPECT_EQ(link_.State().Revision(), before); });
  EXPECT_FALSE(HasNote("2024001"));
}

TEST_F(BoardServerTest, ActionsChangeTheSession) {
  StartBoard("");
  ASSERT_EQ(LogIn(1, "127.0.0.5", "2024001fg11010119900307663X"), '1');
  // A second login for the same candidate, from another address, is refused with '0'.
  ASSERT_EQ(LogIn(2, "127.0.0.6", "2024001fg11010119900307663X"), '0');
  const Reply note =
      Send(http::verb::post, "/api/candidates/2024001/note", ActionHeaders(), R"({"text":"按了信息有误，已举手"})");
  EXPECT_EQ(note.status, 200U);
  const Reply release = Send(http::verb::post, "/api/candidates/2024001/release", ActionHeaders(), "");
  EXPECT_EQ(release.status, 200U);
  std::uint64_t alertId = 0;
  OnLoop([&] {
    for (const BoardEvent& event : link_.State().Events()) {
      // Keeps the id of the last alert event. It stays 0 if there is none, and the dismiss below
      // is then expected to fail.
      if (event.alert) alertId = event.id;
    }
  });
  const Reply dismiss =
      Send(http::verb::post, "/api/alerts/" + std::to_string(alertId) + "/dismiss", ActionHeaders(), "");
  EXPECT_EQ(dismiss.status, 200U);

  const auto json = nlohmann::json::parse(Send(http::verb::get, "/api/state").body);
  EXPECT_EQ(json["candidates"][0]["status"], "left");
  EXPECT_EQ(json["candidates"][0]["notes"][0]["text"], "按了信息有误，已举手");
  // A note records the address it came from, here the test client's 127.0.0.1.
  EXPECT_EQ(json["candidates"][0]["notes"][0]["by"], "127.0.0.1");
  EXPECT_EQ(json["events"].back()["kind"], "dismissed");
}

// Room names are whatever the plan says: every room path carries the name as
// one percent-encoded segment, slashes and percent signs included.
TEST_F(BoardServerTest, EveryRoomPathOpensRoomsWhoseNamesNeedEncoding) {
  const std::vector<std::string> names = {"A/B 楼", "100% 楼", "第1考场", "Room 1"};
  // Each room gets one seat, 01, at its own address 10.0.9.n, row 1, column 1. The name is quoted
  // because a name may hold characters that split a CSV cell.
  std::string plan = "考场,座位号,IP地址,行,列\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    plan += "\"" + names[i] + "\",01,10.0.9." + std::to_string(i + 1) + ",1,1\n";
  }
  // Set before StartBoard, while no loop runs, so the session is changed directly.
  session_.SetRoomPlan(RoomPlan::Parse(plan));
  std::vector<RoomTokens> roomTokens;
  for (std::size_t i = 0; i < names.size(); ++i) {
    roomTokens.push_back({names[i], "room-token-" + std::to_string(i) + "-abcdefgh",
                          "projector-token-" + std::to_string(i) + "-abcdefgh"});
  }
  StartBoard("", roomTokens);

  for (const std::string& name : names) {
    const std::string room = PercentEncodeSegment(name);
    // The room's page, projector page and record page; the loopback board serves them without a
    // token.
    for (const std::string& path : {"/rooms/" + room, "/rooms/" + room + "/projector", "/rooms/" + room + "/record"}) {
      EXPECT_EQ(Send(http::verb::get, path).status, 200U) << path;
    }
    for (const std::string& path : {"/api/rooms/" + room + "/state", "/api/rooms/" + room + "/projector-state"}) {
      const Reply reply = Send(http::verb::get, path);
      ASSERT_EQ(reply.status, 200U) << path << ": " << reply.body;
      EXPECT_EQ(nlohmann::json::parse(reply.body)["room"]["name"], name) << path;
    }
    // A room's own token is sent from "/" to its room's page, which opens.
    const std::string token = roomTokens[&name - names.data()].token;
    // The centre page, given a room's token, answers 303 to that room's own page.
    Reply redirect = Send(http::verb::get, "/?token=" + token);
    ASSERT_EQ(redirect.status, 303U) << name;
    EXPECT_EQ(Send(http::verb::get, redirect.headers["Location"]).status, 200U) << redirect.headers["Location"];
    const Reply state = Send(http::verb::get, "/api/rooms/" + room + "/state?token=" + token);
    EXPECT_EQ(state.status, 200U) << name << ": " << state.body;
    // The room's token passes the action on its own room, with the action headers on the request.
    const Reply exam = Send(http::verb::post, "/api/rooms/" + room + "/exam-over?token=" + token, ActionHeaders());
    EXPECT_EQ(exam.status, 200U) << name << ": " << exam.body;
  }
}

#ifdef __linux__
// With every descriptor in use, a connection waits in the backlog and each
// accept fails at once: trying again at once would spin a core for as long
// as that lasts. The board waits between tries, and takes the connection
// once a descriptor is free again.
TEST_F(BoardServerTest, OutOfDescriptorsTheBoardWaitsInsteadOfSpinning) {
  StartBoard("");
  // A read arms the board's timer while descriptors are left: UndefinedBehaviorSanitizer
  // checks an object's type through a pipe the first time it meets the type, and
  // without descriptors takes the loop's timer queue for a broken object.
  EXPECT_EQ(Send(http::verb::get, "/api/state").status, 200U);
  // Opened while descriptors remain; the connect later needs none more on this side.
  tcp::socket waiting(client_);
  waiting.open(tcp::v4());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit original = limit;
  // Capped at 1024 so the fill loop below makes at most about that many dup calls.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);  // few to fill
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> fillers;
  // Closes the fillers and restores the limit. It runs before the expectation below, so the rest
  // of the test has descriptors again.
  const auto freeDescriptors = [&] {
    for (const int descriptor : fillers) ::close(descriptor);
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &original);
  };
  // dup(0) until it fails, at which point every descriptor the process may hold is in use.
  for (int descriptor = ::dup(0); descriptor >= 0; descriptor = ::dup(0)) {
    fillers.push_back(descriptor);
  }
  // EMFILE shows the fill stopped at the per-process limit and not for another reason.
  ASSERT_EQ(errno, EMFILE);
  // The connect completes in the kernel's backlog, while the board's accept for it fails as long
  // as no descriptor is free.
  waiting.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));

  // CPU time of the whole process while the accept keeps failing.
  const auto cpuSeconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User plus system time, seconds plus microseconds.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  // One second of waiting, in which at most a fifth of the wall time may go to CPU; retrying a
  // failing accept without pause would use far more.
  std::this_thread::sleep_for(1s);
  const double cpuUsed = cpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  freeDescriptors();
  EXPECT_LT(cpuUsed, 0.2 * wall) << "the loop spun on a failing accept";

  // Connection: close makes the board close after its answer, so Read ends there.
  const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  net::write(waiting, net::buffer(request));
  EXPECT_EQ(Read(waiting).status, 200U) << "the waiting connection is served once descriptors are free";
}
#endif

// Clients that open connections and never finish a request must not lock
// the invigilators out: with every connection the board holds taken by
// them, an invigilator's request still gets its answer.
TEST_F(BoardServerTest, SlowClientsFillingTheBoardDoNotLockTheInvigilatorsOut) {
  StartBoard("");
  std::vector<tcp::socket> slow;
  // kMaxConnections sockets each send a request whose headers never end, because no blank line
  // follows. Spreading them over 128 source addresses keeps them from all counting against a
  // single address's share.
  for (std::size_t i = 0; i < BoardHub::kMaxConnections; ++i) {
    tcp::socket socket(client_);
    socket.open(tcp::v4());
    // Many addresses, as from many machines: 127.0.1.1 to 127.0.1.128.
    socket.bind(tcp::endpoint(net::ip::make_address("127.0.1." + std::to_string(1 + i % 128)), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    net::write(socket, net::buffer(std::string_view("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    slow.push_back(std::move(socket));
  }
  // Each slow connection has been taken in before the invigilator comes.
  ASSERT_TRUE(ConnectionsBecome(BoardHub::kMaxConnections));
  // The board already holds kMaxConnections when this request comes, so its answer needs a
  // connection slot the slow clients hold.
  const Reply reply = Send(http::verb::get, "/api/state");
  EXPECT_EQ(reply.status, 200U) << "an invigilator's request while the board is full of slow clients";
}

// One address cannot take the whole board either.
TEST_F(BoardServerTest, OneAddressHoldsAtMostItsShareOfConnections) {
  StartBoard("");
  std::vector<tcp::socket> held;
  for (std::size_t i = 0; i < BoardHub::kMaxConnectionsPerAddress + 5; ++i) {
    tcp::socket socket(client_);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address("127.0.2.1"), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    held.push_back(std::move(socket));
  }
  ASSERT_TRUE(ConnectionsBecome(BoardHub::kMaxConnectionsPerAddress));
  // The address's oldest connections are the ones kept; another address is served.
  EXPECT_EQ(Send(http::verb::get, "/api/state").status, 200U);
}

// A bad request line, a header without a colon, a bad percent escape, a 20,000-byte header and a
// 100,000-byte body get 400, 400, 400, 431 and 413. The oversized note must not be stored.
TEST_F(BoardServerTest, BadHttpGetsA4xxAndTheConnectionCloses) {
  StartBoard("");
  EXPECT_EQ(Raw("GARBAGE\r\n\r\n").status, 400U);
  EXPECT_EQ(Raw("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n").status, 400U);
  EXPECT_EQ(Raw("GET /%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 400U);
  const std::string hugeHeader =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n";
  EXPECT_EQ(Raw(hugeHeader).status, 431U);
  const std::string hugeBody = "POST /api/candidates/2024001/note HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Exam-Board: 1\r\n"
                               "Content-Length: 100000\r\n\r\n" +
                               std::string(100000, 'a');
  EXPECT_EQ(Raw(hugeBody).status, 413U);
  EXPECT_FALSE(HasNote("2024001"));
}

// Reads server-sent events off a socket, one "data:" line at a time.
class EventReader {
 public:
  explicit EventReader(tcp::socket socket) : socket_(std::move(socket)) {}

  // Blocks until a whole event, ended by a blank line, is buffered, and returns the JSON after its
  // "data: ". A block without data is dropped. The HTTP header, up to the first CRLF CRLF, is
  // stripped once and kept for Header().
  nlohmann::json Next() {
    for (;;) {
      const std::size_t end = pending_.find("\n\n");
      if (end != std::string::npos) {
        std::string block = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        const std::size_t data = block.find("data: ");
        if (data != std::string::npos) return nlohmann::json::parse(block.substr(data + 6));
        continue;
      }
      std::array<char, 65536> chunk{};
      // read_some throws when the connection fails or closes, which ends the test with that
      // exception.
      const std::size_t read = socket_.read_some(net::buffer(chunk));
      pending_.append(chunk.data(), read);
      if (!headerSkipped_) {
        const std::size_t headerEnd = pending_.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        header_ = pending_.substr(0, headerEnd);
        pending_.erase(0, headerEnd + 4);
        headerSkipped_ = true;
      }
    }
  }

  const std::string& Header() const { return header_; }
  tcp::socket& Socket() { return socket_; }

 private:
  tcp::socket socket_;
  std::string pending_;
  std::string header_;
  bool headerSkipped_ = false;
};

// The stream opens with a "state" message holding both candidates. After one login, only an
// "update" follows, with the changed candidate and the session counts.
TEST_F(BoardServerTest, AViewerGetsTheWholeStateThenOnlyTheChanges) {
  StartBoard("");
  tcp::socket socket = Connect();
  net::write(socket, net::buffer(std::string("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  EventReader viewer(std::move(socket));
  const nlohmann::json first = viewer.Next();
  EXPECT_NE(viewer.Header().find("text/event-stream"), std::string::npos);
  EXPECT_EQ(first["type"], "state");
  EXPECT_EQ(first["candidates"].size(), 2U);

  ASSERT_EQ(LogIn(1, "127.0.0.5", "2024002fg110101199003074477"), '1');
  const nlohmann::json update = viewer.Next();
  EXPECT_EQ(update["type"], "update");
  ASSERT_EQ(update["candidates"].size(), 1U);
  EXPECT_EQ(update["candidates"][0]["candidateNumber"], "2024002");
  EXPECT_EQ(update["candidates"][0]["status"], "present");
  EXPECT_EQ(update["session"]["present"], 1);
}

TEST_F(BoardServerTest, AViewerThatStopsReadingGetsTheNewestStateNotAQueue) {
  StartBoard("");
  // A 4096-byte receive buffer makes the stalled viewer's socket fill after little data, so the
  // board must hold back what it would send.
  tcp::socket socket = Connect(4096);
  net::write(socket, net::buffer(std::string("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  EventReader stalled(std::move(socket));
  stalled.Next();

  // A second viewer keeps reading all along.
  tcp::socket other = Connect();
  net::write(other, net::buffer(std::string("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  EventReader reading(std::move(other));
  reading.Next();

  // Rounds of big changes, each seen by the reading viewer before the next,
  // far more bytes than the stalled viewer's socket buffers hold.
  constexpr int kRounds = 30;
  // 30 rounds of about 500,000 bytes each, some 15 MB in all.
  const std::string bulk(500'000, 'b');
  int readingMessages = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string marker = "#" + std::to_string(round);
    // Each dismissal adds an event whose text ends with the round's marker. The reading viewer
    // reads until it sees that marker, so each round is sent before the next begins.
    OnLoop([&] { session_.RecordAlertDismissed(bulk + marker, "127.0.0.1", InstantNow()); });
    bool seen = false;
    while (!seen) {
      const nlohmann::json message = reading.Next();
      ++readingMessages;
      for (const auto& event : message["events"]) {
        const std::string text = event["text"];
        seen = seen || text.ends_with(marker);
      }
    }
  }
  BoardRevision newest = 0;
  OnLoop([&] { newest = link_.State().Revision(); });

  // The stalled viewer reads at last: what its socket buffers held, then one
  // message with everything since, not every message it missed.
  int stalledMessages = 0;
  nlohmann::json message;
  // The stalled viewer reads until the message at the newest revision. Needing fewer than half as
  // many messages as the reading viewer shows that the missed changes came merged rather than
  // queued.
  do {
    message = stalled.Next();
    ++stalledMessages;
  } while (message["revision"] != newest);
  EXPECT_GE(readingMessages, kRounds);
  EXPECT_LT(stalledMessages, readingMessages / 2);
  // That last message still carries the session, with 2 candidates expected.
  EXPECT_EQ(message["session"]["expected"], 2);
}

}  // namespace
}  // namespace exam
