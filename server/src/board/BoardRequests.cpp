/*
 * Answers one board HTTP request. Answer checks, in order, the target, the Host header, the token,
 * the route and its access. It then runs an action (POST only, after the cross-site check), opens
 * the push channel by returning no response, or serves a read: the full state, one room's state,
 * the attendance CSV, a page or an asset. FinishResponse gives every response the same protective
 * headers, and a HEAD answer keeps a GET's headers without the body.
 */
#include "board/BoardRequests.h"

#include <charconv>
#include <chrono>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "board/BoardAccess.h"
#include "board/BoardAssets.h"
#include "board/BoardJson.h"
#include "board/BoardRoutes.h"
#include "board/BoardScope.h"
#include "board/RoomJson.h"

namespace exam {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Boost 1.74's Beast has its own string_view.
std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }
// Converts back for Beast's header lookups, which take Beast's own string_view.
beast::string_view BeastView(std::string_view text) { return {text.data(), text.size()}; }

// "host:port" or "[v6]:port" → host, for the loopback board's Host check.
std::string_view HostName(std::string_view hostHeader) {
  // A bracketed IPv6 host ends at ']' because the address itself holds colons: "[::1]:8080" gives
  // "::1", and "[::1" with no ']' gives an empty host.
  if (!hostHeader.empty() && hostHeader.front() == '[') {
    const std::size_t close = hostHeader.find(']');
    return close == std::string_view::npos ? std::string_view() : hostHeader.substr(1, close - 1);
  }
  // Otherwise the host is everything before the first ':', so "localhost:8080" gives "localhost"
  // and a header with no port comes back whole.
  return hostHeader.substr(0, hostHeader.find(':'));
}

// One request's answer, from the route it matched.
class RequestHandler {
 public:
  RequestHandler(BoardHub& hub, const BoardRequest& request, std::string_view clientAddress)
      : hub_(hub), backend_(hub.Backend()), request_(request), version_(request.version()),
        clientAddress_(clientAddress) {}

  BoardAnswer Answer() {
    // A target that does not parse, like a foreign Host below, also closes the connection instead
    // of only answering.
    const RequestTarget target = ParseTarget(View(request_.target()));
    if (!target.valid) return Close(Error(http::status::bad_request, "bad request target"));
    const std::string_view hostHeader = View(request_[http::field::host]);
    // A loopback board answers only to loopback names, so that a web page
    // whose name was pointed at 127.0.0.1 cannot read it from a browser.
    if (hub_.Tokens().centre.empty() && !IsLoopbackHost(HostName(hostHeader))) {
      return Close(Error(http::status::forbidden, "this board answers only on its loopback address"));
    }
    // The token may come from either the Authorization header or the target, as PresentedToken
    // chooses; with no matching token the answer is 401 and the connection stays open.
    const std::optional<BoardScope> scope =
        IdentifyToken(hub_.Tokens(), PresentedToken(View(request_[http::field::authorization]), target));
    if (!scope) return Respond(Unauthorized(target));
    scope_ = *scope;

    const bool isPost = request_.method() == http::verb::post;
    // HEAD and other methods match as GET here. A path that fits only a route of the other method
    // still comes back, so the checks below can answer 405 instead of 404.
    match_ = MatchRoute(target.segments, isPost);
    // SubjectRoom is worked out before the decision, so a room's token is judged by the room where
    // the named candidate actually sits.
    switch (DecideAccess(scope_, match_, isPost, SubjectRoom())) {
      case AccessDecision::Allow: break;
      case AccessDecision::Forbidden:
        return Respond(Error(http::status::forbidden, "this token is for another room or page"));
      case AccessDecision::ToOwnPage: {
        BoardResponse response{http::status::see_other, version_};
        // A 303 sends the browser to the page this token is for, with the token carried in the
        // query as the requested address carried it.
        response.set(http::field::location, OwnPagePath(scope_) + "?token=" + scope_.token);
        return Respond(FinishResponse(std::move(response), "text/plain; charset=utf-8", ""));
      }
    }
    if (match_.route == nullptr) return Respond(Error(http::status::not_found, "not found"));
    // The matched route's method decides, not the request's: a GET to an action path gets 405 with
    // Allow: POST.
    const bool isAction = match_.route->method == RouteMethod::Post;
    if (isAction) {
      if (!isPost) return Respond(MethodNotAllowed("actions are POST only", "POST"));
      // The action header and the Origin are weighed together with the Host header by
      // PassesCrossSiteCheck.
      if (!PassesCrossSiteCheck(View(request_[BeastView(kActionHeader)]), View(request_[http::field::origin]),
                                hostHeader)) {
        return Respond(Error(http::status::forbidden, "cross-site check failed"));
      }
      return Respond(Act());
    }
    const bool isHead = request_.method() == http::verb::head;
    if (request_.method() != http::verb::get && !isHead) {
      return Respond(MethodNotAllowed("method not allowed", "GET, HEAD"));
    }
    const RouteHandler handler = match_.route->handler;
    // The push routes return no response, and the connection becomes a viewer; any scope other
    // than the whole centre's is told only that something changed. A HEAD to these routes gets an
    // empty 200 instead.
    if (handler == RouteHandler::Events || handler == RouteHandler::RoomEvents) {
      if (isHead) return Respond(Text(http::status::ok, ""));
      return BoardAnswer{std::nullopt, !scope_.IsWholeCentre(), false};
    }
    return Respond(Read());
  }

 private:
  // Respond keeps the connection open; Close is used only for a bad target and a foreign Host.
  static BoardAnswer Respond(BoardResponse response) { return BoardAnswer{std::move(response), false, false}; }
  static BoardAnswer Close(BoardResponse response) { return BoardAnswer{std::move(response), false, true}; }

  BoardResponse Text(http::status status, std::string body) {
    return FinishResponse(BoardResponse{status, version_}, "text/plain; charset=utf-8", std::move(body) + "\n");
  }
  BoardResponse Json(http::status status, const nlohmann::json& body) {
    return FinishResponse(BoardResponse{status, version_}, "application/json; charset=utf-8", DumpJson(body));
  }
  BoardResponse Error(http::status status, std::string_view message) { return Json(status, {{"error", message}}); }
  BoardResponse Done() { return Json(http::status::ok, {{"ok", true}}); }
  // A 503 covers a Failed result and any result that Act does not map otherwise.
  BoardResponse NotRecorded() { return Error(http::status::service_unavailable, "the action could not be recorded"); }
  BoardResponse MethodNotAllowed(std::string_view message, std::string_view allowed) {
    BoardResponse response = Error(http::status::method_not_allowed, message);
    response.set(http::field::allow, BeastView(allowed));
    return response;
  }

  // A person who opened the bare address gets told what to do.
  BoardResponse Unauthorized(const RequestTarget& target) {
    // API paths get a JSON error, and any other path gets a short HTML page that tells the person
    // to open the address with its token; both carry WWW-Authenticate: Bearer.
    BoardResponse response =
        target.IsApi()
            ? Error(http::status::unauthorized, "token required")
            : FinishResponse(BoardResponse{http::status::unauthorized, version_}, "text/html; charset=utf-8",
                             "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>需要访问令牌</title>"
                             "<h1>需要访问令牌</h1><p>请使用考试服务器启动时显示的、带 token 的地址打开看板。</p></html>\n");
    response.set(http::field::www_authenticate, "Bearer");
    return response;
  }

  // The room of the candidate a route names, for a room's token; empty when none.
  std::string SubjectRoom() {
    // Whole-centre tokens, and routes that name no candidate, need no room.
    if (scope_.IsWholeCentre() || match_.candidate.empty()) return {};
    // The state is refreshed first, so a candidate who was just moved is found in their current
    // room.
    hub_.Refresh();
    for (const RoomView& room : backend_.State().Rooms().Rooms()) {
      for (const SeatView& seat : room.seatViews) {
        // The first seat that holds the candidate decides; a candidate in no seat gives an empty
        // room.
        if (seat.candidateNumber == match_.candidate) return room.name;
      }
    }
    return {};
  }

  BoardResponse Read() {
    switch (match_.route->handler) {
      case RouteHandler::State:
        // Brings the state up to date before it is serialised.
        hub_.RefreshForReading();
        return Json(http::status::ok, StateJson(backend_.State(), std::chrono::system_clock::now()));
      case RouteHandler::Attendance: {
        BoardResponse response =
            FinishResponse(BoardResponse{http::status::ok, version_}, "text/csv; charset=utf-8", backend_.AttendanceCsv());
        // The attendance is served as a download named attendance.csv rather than shown in the
        // browser.
        response.set(http::field::content_disposition, "attachment; filename=\"attendance.csv\"");
        return response;
      }
      case RouteHandler::RoomState:
      case RouteHandler::ProjectorState: return RoomState();
      case RouteHandler::CentrePage: return Page("/index.html");
      case RouteHandler::RoomPage:
      case RouteHandler::ProjectorPage:
      // The room, projector and record pages all serve the same file.
      case RouteHandler::RecordPage: return Page("/room.html");
      // Only the single captured segment is looked up, with "/" prepended; a name with no asset
      // gives 404.
      case RouteHandler::Asset: return Page("/" + match_.file);
      default: return Error(http::status::not_found, "not found");
    }
  }

  BoardResponse Page(const std::string& path) {
    const BoardAsset* asset = FindBoardAsset(path);
    if (asset == nullptr) return Error(http::status::not_found, "not found");
    // The body is copied so that placeholders can be replaced without touching the stored asset.
    std::string body(asset->bytes);
    if (asset->path == "/index.html" || asset->path == "/room.html") {
      // The page's own links carry the token as the page's address did.
      constexpr std::string_view kPlaceholder = "{{tokenQuery}}";
      // With an empty token, each placeholder is simply removed.
      const std::string query = scope_.token.empty() ? std::string() : "?token=" + scope_.token;
      for (std::size_t at = body.find(kPlaceholder); at != std::string::npos; at = body.find(kPlaceholder, at)) {
        body.replace(at, kPlaceholder.size(), query);
        // The search resumes after the inserted text: "a{{tokenQuery}}b" with token "xyz" becomes
        // "a?token=xyzb".
        at += query.size();
      }
    }
    return FinishResponse(BoardResponse{http::status::ok, version_}, asset->contentType, std::move(body));
  }

  // One room for its page: invigilators see names and addresses, the
  // projector on the wall only candidate numbers.
  BoardResponse RoomState() {
    hub_.RefreshForReading();
    const BoardRooms& rooms = backend_.State().Rooms();
    const RoomView* room = rooms.Find(match_.room);
    // An unknown room is a 404 even though the route's access was allowed.
    if (room == nullptr) return Error(http::status::not_found, "no such room");
    // The room-state route always serves invigilators. The projector route shows names only when
    // the hub's access settings allow it.
    const RoomAudience audience = match_.route->handler != RouteHandler::ProjectorState ? RoomAudience::Invigilators
                                  : hub_.Access().projectorNames ? RoomAudience::ProjectorWithNames
                                                                 : RoomAudience::Projector;
    const WallTime now = std::chrono::system_clock::now();
    nlohmann::json body = RoomStateJson(*room, rooms.Actions(), audience, now);
    nlohmann::json session = SessionJson(backend_.State(), now);
    if (!scope_.IsWholeCentre()) {
      // The centre's counts are the other rooms' too.
      session = {{"startTime", session["startTime"]}, {"now", session["now"]}};
    }
    body["session"] = std::move(session);
    if (audience == RoomAudience::Invigilators) {
      // Only invigilators get the audit log's sequence number and digest.
      const AuditMark audit = backend_.LastDurableAuditLine();
      body["audit"] = {{"seq", audit.seq}, {"digest", audit.digest}};
    }
    // The page hides what only the whole centre's token may do.
    body["wholeCentre"] = scope_.IsWholeCentre();
    return Json(http::status::ok, body);
  }

  BoardResponse Act() {
    using Result = BoardBackend::Result;
    const std::string_view body = request_.body();
    const std::string& candidate = match_.candidate;
    // A named candidate must exist in the board's state before any handler runs; otherwise the
    // answer is 404.
    if (!candidate.empty() && !backend_.State().HasCandidate(candidate)) {
      return Error(http::status::not_found, "unknown candidate");
    }
    Result result = Result::Failed;
    switch (match_.route->handler) {
      case RouteHandler::Release:
      case RouteHandler::Note: {
        const bool isNote = match_.route->handler == RouteHandler::Note;
        // A note reads its text from the field "text" and a release from "reason"; a reading error
        // gives 400.
        const ActionText text = ReadActionText(body, isNote ? "text" : "reason", isNote);
        if (!text.error.empty()) return Error(http::status::bad_request, text.error);
        result = isNote ? backend_.AddNote(candidate, text.text, clientAddress_)
                        : backend_.Release(candidate, text.text, clientAddress_);
        break;
      }
      case RouteHandler::DismissAlert: {
        std::uint64_t alertId = 0;
        const std::string& alert = match_.alert;
        // The id must be the whole segment in decimal. "42" parses, "42x" stops short, and an
        // empty or out-of-range id sets an error. Each of these, like an alert that is no longer
        // standing, gives 404.
        const auto parsed = std::from_chars(alert.data(), alert.data() + alert.size(), alertId);
        if (parsed.ec != std::errc() || parsed.ptr != alert.data() + alert.size() ||
            !backend_.State().IsStandingAlert(alertId)) {
          return Error(http::status::not_found, "no such alert standing");
        }
        result = backend_.DismissAlert(alertId, clientAddress_);
        break;
      }
      case RouteHandler::Move: {
        const MoveRequest move = ReadMoveRequest(body);
        if (!move.error.empty()) return Error(http::status::bad_request, move.error);
        // A room's token may move candidates only into its own room.
        if (!scope_.IsWholeCentre() && move.room != scope_.room) {
          return Error(http::status::forbidden, "this token is for another room");
        }
        result = backend_.Move(candidate, move.room, move.seat, move.reason, clientAddress_);
        // Move reports an unknown candidate, a missing plan and an unknown seat alike, so all
        // three read here as a missing seat.
        if (result == Result::NotFound) return Error(http::status::not_found, "no such seat in the room plan");
        if (result == Result::Conflict) return Error(http::status::conflict, "someone present holds that seat");
        break;
      }
      case RouteHandler::Admit: result = backend_.Admit(candidate, clientAddress_); break;
      case RouteHandler::ExamOver:
        // match_.room is empty for the centre-wide route, so the backend receives an empty room
        // name there.
        result = backend_.DeclareExamOver(match_.room, clientAddress_);
        if (result == Result::NotFound) return Error(http::status::not_found, "no such room");
        break;
      case RouteHandler::ReloadPlan: {
        std::string error;
        result = backend_.ReloadPlan(clientAddress_, error);
        // A failed reload returns 422 carrying the session's error text.
        if (result == Result::Failed) return Error(http::status::unprocessable_entity, error);
        break;
      }
      default: return Error(http::status::not_found, "not found");
    }
    // Of the remaining results, Done gives 200 {"ok":true}, NotFound gives 404, and anything else,
    // such as Failed, gives 503.
    if (result == Result::Done) return Done();
    if (result == Result::NotFound) return Error(http::status::not_found, "not found");
    return NotRecorded();
  }

  BoardHub& hub_;
  BoardBackend& backend_;
  const BoardRequest& request_;
  const unsigned version_;
  const std::string_view clientAddress_;
  BoardScope scope_;
  RouteMatch match_;
};

}  // namespace

// Every answer gets the same headers, errors included: no caching, no MIME sniffing, no framing,
// no referrer, and resources only from this origin. prepare_payload then fills Content-Length from
// the body.
BoardResponse FinishResponse(BoardResponse response, std::string_view contentType, std::string body) {
  response.set(http::field::content_type, BeastView(contentType));
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  response.set("Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

BoardAnswer AnswerBoardRequest(BoardHub& hub, const BoardRequest& request, std::string_view clientAddress) {
  // The handler is a temporary, so its references into the request and the hub last only for this
  // call.
  BoardAnswer answer = RequestHandler(hub, request, clientAddress).Answer();
  // HEAD: the headers of the answer a GET would have, errors included; a
  // body would be read as the start of the next answer on the connection.
  if (request.method() == http::verb::head && answer.response) {
    // The length is set explicitly to the GET body's size, so the headers report what a GET would.
    const auto length = answer.response->body().size();
    answer.response->body().clear();
    answer.response->content_length(length);
  }
  return answer;
}

}  // namespace exam
