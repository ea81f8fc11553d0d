// Raw bytes from an invigilator's laptop, or anything else on the network,
// into Beast's HTTP parser as the board's connection reads them (header and
// body limits, pipelined requests), and each request parsed into
// AnswerBoardRequest, with the real hub, link and session in memory and a
// room plan, held logins, a standing alert and a late candidate to act on.
//
// The oracle:
// - an answer is a well-formed HTTP response: written and read back it is
//   the same; a JSON body parses, an error's is {"error": "..."};
// - never a 5xx (this backend can always record; 503 "the action could not
//   be recorded" only when a backend call failed);
// - an action answered 2xx is one documented action, called once on the
//   backend and done there, with valid arguments (a roster candidate, a
//   note of 1 to 200 characters without control characters, a plan seat or
//   room), carrying X-Exam-Board: 1; an answer other than 2xx changed nothing;
// - a board with a token answers a request without any of its tokens 400
//   (bad target) or 401 only; a room's token acts only on its room, a
//   projector's never, and neither reads the whole centre's state.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/BoardLink.h"
#include "board/BoardRequests.h"
#include "common/TextEncoding.h"
#include "core/ExamSession.h"
#include "core/RoomPlan.h"
#include "core/Roster.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

constexpr std::string_view kCentreToken = "centre-token-7Kq2Zx9Lw4";
constexpr std::string_view kRoomToken = "room1-token-Pm3Vd8Rt6Y";
constexpr std::string_view kProjectorToken = "proj1-token-Hs5Nc2Bg7U";
constexpr std::string_view kRoom1 = "第1考场";
constexpr std::string_view kPlanText =
    "考场,座位号,IP地址,行,列\n"
    "第1考场,01,10.1.1.1,1,1\n"
    "第1考场,02,10.1.1.2,1,2\n"
    "第1考场,03,10.1.1.3,2,1\n"
    "第2考场,01,10.1.2.1,1,1\n"
    "第2考场,02,10.1.2.2,1,2\n";

const exam::Roster& FuzzRoster() {
  static const exam::Roster roster = exam::Roster::Parse(
      "准考证号,身份证号,姓名,考场,座位号\n"
      "2026010101,110101200503141010,张伟,第1考场,01\n"
      "2026010102,51010720051130138X,刘洋,第1考场,02\n"
      "2026010201,330106200606082570,谢浩然,第2考场,01\n"
      "2026010202,110101199003074477,李娜,第2考场,02\n");
  return roster;
}

// The plan's file, for the reload action: written once, in a folder of its own.
const std::string& PlanFile() {
  static const std::string path = [] {
    char folder[] = "/tmp/fuzz-board-XXXXXX";
    Check(mkdtemp(folder) != nullptr, "no temporary folder");
    const std::string file = std::string(folder) + "/rooms.csv";
    std::ofstream(file, std::ios::binary) << kPlanText;
    return file;
  }();
  return path;
}

struct Call {
  std::string action;
  std::string candidate = {};
  std::string room = {};
  std::string seat = {};
  std::string text = {};
  exam::BoardBackend::Result result = exam::BoardBackend::Result::Failed;
};

// The link, with every action it is asked for written down.
class RecordingBackend : public exam::BoardBackend {
 public:
  explicit RecordingBackend(exam::BoardLink& link) : link_(link) {}

  const exam::BoardState& State() const override { return link_.State(); }
  void Refresh() override { link_.Refresh(); }
  bool ChangedSinceRefresh() const override { return link_.ChangedSinceRefresh(); }
  std::string AttendanceCsv() override { return link_.AttendanceCsv(); }
  Result Release(std::string_view candidate, std::string_view reason, std::string_view actor) override {
    return Record({"release", std::string(candidate), {}, {}, std::string(reason)},
                  link_.Release(candidate, reason, actor));
  }
  Result AddNote(std::string_view candidate, std::string_view text, std::string_view actor) override {
    return Record({"note", std::string(candidate), {}, {}, std::string(text)}, link_.AddNote(candidate, text, actor));
  }
  Result DismissAlert(std::uint64_t alertId, std::string_view actor) override {
    return Record({"dismiss", {}, {}, {}, std::to_string(alertId)}, link_.DismissAlert(alertId, actor));
  }
  Result Move(std::string_view candidate, std::string_view room, std::string_view seat, std::string_view reason,
              std::string_view actor) override {
    return Record({"move", std::string(candidate), std::string(room), std::string(seat), std::string(reason)},
                  link_.Move(candidate, room, seat, reason, actor));
  }
  Result Admit(std::string_view candidate, std::string_view actor) override {
    return Record({"admit", std::string(candidate)}, link_.Admit(candidate, actor));
  }
  Result DeclareExamOver(std::string_view room, std::string_view actor) override {
    return Record({"exam-over", {}, std::string(room)}, link_.DeclareExamOver(room, actor));
  }
  Result ReloadPlan(std::string_view actor, std::string& error) override {
    return Record({"reload"}, link_.ReloadPlan(actor, error));
  }

  std::vector<Call> calls;

 private:
  Result Record(Call call, Result result) {
    call.result = result;
    calls.push_back(std::move(call));
    return result;
  }
  exam::BoardLink& link_;
};

bool IsNoteText(std::string_view text) {
  if (text.empty() || !exam::IsValidUtf8(text)) return false;
  std::size_t characters = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++characters;
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return characters <= 200;
}

std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

// What a response reads as when written to the socket and parsed again.
void CheckWellFormed(const exam::BoardResponse& response, bool head) {
  std::ostringstream written;
  written << response;
  const std::string text = written.str();
  http::response_parser<http::string_body> parser;
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  boost::beast::error_code error;
  std::size_t used = 0;
  while (!error && !parser.is_done() && used < text.size()) {
    used += parser.put(net::buffer(text.data() + used, text.size() - used), error);
    if (error == http::error::need_more) error = {};
    if (!parser.is_done() && used == text.size()) parser.put_eof(error);
  }
  Check(!error && parser.is_done() && used == text.size(), "an answer that does not read back as one response");
  const auto& read = parser.get();
  Check(read.result_int() == response.result_int(), "the status read back is another");
  Check(head || read.body() == response.body(), "the body read back is another");
  const std::string_view type = View(response[http::field::content_type]);
  if (!head && type.starts_with("application/json")) {
    const nlohmann::json body = nlohmann::json::parse(response.body(), nullptr, false);
    Check(!body.is_discarded(), "a JSON answer that is not JSON");
    if (response.result_int() >= 400) {
      Check(body.is_object() && body.contains("error") && body["error"].is_string(), "an error without its text");
    }
  }
}

struct World {
  explicit World(bool loopback)
      : session(FuzzRoster(), Policy(), "roster.csv", Start().wall),
        link(session, [this] { return now; }),
        backend(link),
        hub(io, backend,
            exam::BoardAccessSettings{loopback ? std::string() : std::string(kCentreToken), false,
                                      {{std::string(kRoom1), std::string(kRoomToken), std::string(kProjectorToken)}}}) {
    session.SetRoomPlan(exam::RoomPlan::Parse(kPlanText), PlanFile());
    session.Subscribe(link);
    // Two candidates in, the first one tried from a second seat (an alert
    // that stands); after the late-entry time a third refused as late.
    LogIn(1, "10.1.1.1", "2026010101fg110101200503141010");
    LogIn(2, "10.1.2.1", "2026010201fg330106200606082570");
    LogIn(3, "10.1.1.3", "2026010101fg110101200503141010");
    now.steady += std::chrono::minutes(20);
    now.wall += std::chrono::minutes(20);
    LogIn(4, "10.1.1.2", "2026010102fg51010720051130138X");
    link.Refresh();
    for (const exam::Candidate& candidate : FuzzRoster().Candidates()) roomOf[candidate.candidateNumber] = candidate.room;
  }

  static exam::Instant Start() {
    return {std::chrono::steady_clock::time_point{} + std::chrono::hours(1),
            std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56)};
  }
  static exam::SessionPolicy Policy() {
    exam::SessionPolicy policy;
    policy.seating.lateEntryAfter = Start().wall + std::chrono::minutes(10);
    return policy;
  }
  void LogIn(exam::ConnectionId connection, const char* address, std::string_view request) {
    session.OpenConnection(connection, address, 50000, now);
    if (session.Login(connection, request, now).awaitsDurability) session.LoginDurable(connection, true, now);
  }

  exam::Instant now = Start();
  net::io_context io;
  exam::ExamSession session;
  exam::BoardLink link;
  RecordingBackend backend;
  exam::BoardHub hub;
  std::map<std::string, std::string, std::less<>> roomOf;  // each candidate's room as moves leave it
};

bool ContainsToken(const exam::BoardRequest& request, std::string_view token) {
  return View(request.target()).find(token) != std::string_view::npos ||
         View(request[http::field::authorization]).find(token) != std::string_view::npos;
}

// Which token a request to the board with a token can have been let in by,
// from the tokens its target and Authorization hold. Percent-encoding could
// hide one, so a target with a % is Unknown.
enum class Presented { None, Centre, Room, Projector, Unknown };

Presented PresentedToken(const exam::BoardRequest& request, bool loopback) {
  if (loopback || View(request.target()).find('%') != std::string_view::npos) return Presented::Unknown;
  if (ContainsToken(request, kCentreToken)) return Presented::Unknown;
  if (ContainsToken(request, kRoomToken)) return Presented::Room;
  if (ContainsToken(request, kProjectorToken)) return Presented::Projector;
  return Presented::None;
}

void CheckAnswer(World& world, const exam::BoardRequest& request, const exam::BoardAnswer& answer,
                 std::size_t callsBefore, bool loopback) {
  const std::string_view target = View(request.target());
  const std::string_view path = target.substr(0, target.find('?'));
  const Presented presented = PresentedToken(request, loopback);
  const bool room = presented == Presented::Room;
  const bool projector = presented == Presented::Projector;
  const std::vector<Call> calls(world.backend.calls.begin() + static_cast<std::ptrdiff_t>(callsBefore),
                                world.backend.calls.end());

  if (!answer.response) {
    Check(request.method() == http::verb::get && path.ends_with("/events"), "a viewer opened by other than events");
    Check(calls.empty(), "an action while opening the push channel");
    Check(presented != Presented::None, "the push channel opened without a token");
    return;
  }
  const exam::BoardResponse& response = *answer.response;
  const unsigned status = response.result_int();
  CheckWellFormed(response, request.method() == http::verb::head);
  Check(status >= 200 && status < 600, "a status outside 200-599");
  const bool failedCall = !calls.empty() && calls.back().result == exam::BoardBackend::Result::Failed;
  Check(status < 500 || (status == 503 && failedCall &&
                         response.body().find("the action could not be recorded") != std::string::npos),
        "a 5xx answer");
  if (presented == Presented::None) Check(status == 400 || status == 401, "answered without a token");

  const bool done = status >= 200 && status < 300;
  const bool anyDone = std::any_of(calls.begin(), calls.end(),
                                   [](const Call& call) { return call.result == exam::BoardBackend::Result::Done; });
  if (!done || request.method() != http::verb::post) {
    Check(!anyDone, "an action done though not answered 2xx");
    if (done && (room || projector)) {
      Check(path != "/api/state" && path != "/attendance.csv" && path != "/api/events",
            "a room's or projector's token read the whole centre");
    }
    return;
  }
  Check(calls.size() == 1 && calls[0].result == exam::BoardBackend::Result::Done,
        "a 2xx action that is not one action done");
  Check(View(request["X-Exam-Board"]) == "1", "an action without the cross-site header");
  Check(!projector, "a projector's token acted");
  const Call& call = calls[0];
  const bool knownCandidate = FuzzRoster().Find(call.candidate) != nullptr;
  const exam::RoomPlan& plan = *world.session.GetRoomPlan();
  if (call.action == "release" || call.action == "admit") {
    Check(knownCandidate, "released or admitted a candidate not on the roster");
  } else if (call.action == "note") {
    Check(knownCandidate && IsNoteText(call.text), "a note that is not 1 to 200 characters of text");
  } else if (call.action == "move") {
    Check(knownCandidate && plan.Find(call.room, call.seat) != nullptr, "a move to a seat not in the plan");
  } else if (call.action == "exam-over") {
    Check(call.room.empty() || plan.HasRoom(call.room), "exam over for a room not in the plan");
  } else {
    Check(call.action == "dismiss" || call.action == "reload", "an undocumented action");
  }
  if (room) {
    Check(call.action != "dismiss" && call.action != "reload", "a room's token acted for the whole centre");
    if (call.action == "exam-over") Check(call.room == kRoom1, "a room's token ended another room's exam");
    if (!call.candidate.empty()) Check(world.roomOf[call.candidate] == kRoom1, "a room's token acted on another room");
    if (call.action == "move") Check(call.room == kRoom1, "a room's token moved a candidate out of its room");
  }
  if (call.action == "move") world.roomOf[call.candidate] = call.room;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool loopback = (data[0] & 1) != 0;
  World world(loopback);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // As the connection reads: one parser per request, limits as its own.
  for (int requests = 0; requests < 8 && !rest.empty(); ++requests) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(8 * 1024);
    parser.eager(true);
    boost::beast::error_code error;
    std::size_t used = 0;
    while (!error && !parser.is_done()) {
      if (used == rest.size()) {
        parser.put_eof(error);
        break;
      }
      const std::size_t consumed = parser.put(net::buffer(rest.data() + used, rest.size() - used), error);
      used += consumed;
      if (error == http::error::need_more) {
        error = {};
        if (consumed == 0 && used < rest.size()) break;
      }
    }
    if (error || !parser.is_done()) return 0;  // the connection answers 400, 413 or 431 and closes
    rest.remove_prefix(used);
    const exam::BoardRequest request = parser.release();
    const std::size_t callsBefore = world.backend.calls.size();
    const exam::BoardAnswer answer = exam::AnswerBoardRequest(world.hub, request, "192.168.9.7");
    CheckAnswer(world, request, answer, callsBefore, loopback);
    if (answer.close || !answer.response || !request.keep_alive()) break;
  }
  return 0;
}
