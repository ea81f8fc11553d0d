#include "board/BoardServer.h"

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "board/BoardAccess.h"
#include "board/BoardAssets.h"
#include "board/BoardJson.h"
#include "board/BoardScope.h"
#include "board/RoomJson.h"
#include "board/RoomRoutes.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace exam {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A request must arrive whole within this time; a slow sender is dropped.
constexpr auto kRequestTimeout = 30s;
// A response other than the push channel must be taken within this time.
constexpr auto kResponseTimeout = 30s;
// After a last response, the rest of what the client sends is read and
// dropped for this long, so that closing does not reset the connection and
// destroy the response before the client has read it.
constexpr auto kLingerTime = 2s;

std::string AddressText(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// "host:port" or "[v6]:port" → host, for the loopback board's Host check.
std::string_view HostName(std::string_view hostHeader) {
  if (!hostHeader.empty() && hostHeader.front() == '[') {
    const std::size_t close = hostHeader.find(']');
    return close == std::string_view::npos ? std::string_view() : hostHeader.substr(1, close - 1);
  }
  return hostHeader.substr(0, hostHeader.find(':'));
}

// The serializer's thread gives way to the loop's, which answers the
// workstations: the board may be late, a login may not.
void YieldToTheLoop() {
#ifdef __linux__
  static thread_local bool lowered = false;
  if (!lowered) {
    lowered = true;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  }
#endif
}

// Boost 1.74's Beast has its own string_view.
std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view BeastView(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The push channel of one viewer, after its request was answered with the
// event-stream header. Holds at most one message in flight.
class BoardViewer : public std::enable_shared_from_this<BoardViewer> {
 public:
  // A viewer limited to one room is told only that something changed, and
  // asks for its room's state, so that no other room's rows reach it.
  BoardViewer(BoardServer& server, beast::tcp_stream stream, std::uint64_t id, bool toldOnlyOfChange)
      : server_(server), stream_(std::move(stream)), id_(id), toldOnlyOfChange_(toldOnlyOfChange) {}

  void Start() {
    stream_.expires_never();
    // No length: the stream ends when the connection does.
    header_ = "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/event-stream; charset=utf-8\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Connection: close\r\n\r\n";
    // The first message is the whole state; the header goes with it.
    Push();
    WatchForClose();
  }

  void Push() {
    if (closed_ || writing_) return;
    const auto& published = server_.published_;
    messages_.clear();
    if (!sentFirst_ || (sentRevision_ < server_.publishedRevision_ &&
                        (published.empty() || published.front().since > sentRevision_))) {
      // New, or further behind than the updates kept: the whole state.
      messages_.push_back(WholeState());
      sentRevision_ = server_.backend_.State().Revision();
      sentFirst_ = true;
    } else {
      if (sentRevision_ >= server_.publishedRevision_) return;
      for (const auto& update : published) {
        if (update.upTo > sentRevision_) messages_.push_back(update.text);
      }
      sentRevision_ = server_.publishedRevision_;
    }
    if (toldOnlyOfChange_) {
      static const auto kChanged = std::make_shared<const std::string>("data: {\"type\":\"changed\"}\n\n");
      messages_.assign(1, kChanged);
    }
    writing_ = true;
    std::vector<net::const_buffer> buffers;
    if (!header_.empty()) buffers.push_back(net::buffer(header_));
    for (const auto& message : messages_) buffers.push_back(net::buffer(*message));
    net::async_write(stream_.socket(), buffers, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->writing_ = false;
      self->header_.clear();
      self->messages_.clear();
      if (error) {
        self->Close();
      } else {
        self->Push();
      }
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    server_.Forget(id_);
  }

 private:
  std::shared_ptr<const std::string> WholeState() {
    server_.RefreshForReading();
    return std::make_shared<const std::string>(
        "data: " + DumpJson(StateJson(server_.backend_.State(), std::chrono::system_clock::now())) + "\n\n");
  }

  // The viewer sends nothing more; a read ends only when it goes away.
  void WatchForClose() {
    stream_.socket().async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code error,
                                                                                      std::size_t) {
      if (error) {
        self->Close();
      } else {
        self->WatchForClose();
      }
    });
  }

  BoardServer& server_;
  beast::tcp_stream stream_;
  const std::uint64_t id_;
  const bool toldOnlyOfChange_;
  std::string header_;
  // What is being written: shared with the other viewers, never copied.
  std::vector<std::shared_ptr<const std::string>> messages_;
  std::array<char, 256> sink_{};
  BoardRevision sentRevision_ = 0;
  bool sentFirst_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

// One HTTP connection: requests answered one at a time, until it closes or
// turns into a viewer's push channel.
class BoardConnection : public std::enable_shared_from_this<BoardConnection> {
 public:
  BoardConnection(BoardServer& server, tcp::socket socket, std::uint64_t id)
      : server_(server), stream_(std::move(socket)), id_(id) {
    beast::error_code error;
    const auto remote = stream_.socket().remote_endpoint(error);
    if (!error) clientAddress_ = AddressText(remote.address());
  }

  void Start() { ReadRequest(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    server_.Forget(id_);
  }

 private:
  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(BoardServer::kMaxHeaderBytes);
    parser_->body_limit(BoardServer::kMaxBodyBytes);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->OnRequest(error);
    });
  }

  void OnRequest(beast::error_code error) {
    if (closed_) return;
    if (error == http::error::end_of_stream || error == net::error::eof || error == beast::error::timeout ||
        error == net::error::operation_aborted || error == net::error::connection_reset) {
      Close();
      return;
    }
    if (error) {
      // Answered, then closed: the rest of the stream cannot be trusted.
      const bool tooLarge = error == http::error::body_limit || error == http::error::buffer_overflow;
      const bool headerTooLarge = error == http::error::header_limit;
      Response response{headerTooLarge ? http::status::request_header_fields_too_large
                        : tooLarge     ? http::status::payload_too_large
                                       : http::status::bad_request,
                        11};
      Send(Finish(std::move(response), "text/plain; charset=utf-8",
                  headerTooLarge ? "header too large\n" : tooLarge ? "request too large\n" : "malformed request\n"),
           false);
      return;
    }
    Request request = parser_->release();
    Handle(std::move(request));
  }

  Response Finish(Response response, std::string_view contentType, std::string body) {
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

  Response Text(http::status status, std::string body, unsigned version) {
    return Finish(Response{status, version}, "text/plain; charset=utf-8", std::move(body) + "\n");
  }

  Response Json(http::status status, const nlohmann::json& body, unsigned version) {
    return Finish(Response{status, version}, "application/json; charset=utf-8", DumpJson(body));
  }

  Response Error(http::status status, std::string_view message, unsigned version) {
    return Json(status, {{"error", message}}, version);
  }

  // The room a candidate's path names the candidate of; empty when none.
  std::string SubjectRoom(const std::string& path) {
    if (scope_.IsWholeCentre()) return {};
    std::string candidate;
    if (const auto roomPath = ParseRoomPath(path)) {
      candidate = roomPath->candidateNumber;
    } else if (const auto action = ParseActionPath(path); action && action->action != "dismiss") {
      candidate = action->subject;
    }
    if (candidate.empty()) return {};
    server_.Refresh();
    for (const RoomView& room : server_.backend_.State().Rooms().Rooms()) {
      for (const SeatView& seat : room.seatViews) {
        if (seat.candidateNumber == candidate) return room.name;
      }
    }
    return {};
  }

  void Handle(Request request) {
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();
    const RequestTarget target = ParseTarget(View(request.target()));
    if (!target.valid) {
      Send(Error(http::status::bad_request, "bad request target", version), false);
      return;
    }
    const std::string_view hostHeader = View(request[http::field::host]);
    if (server_.tokens_.centre.empty()) {
      // A loopback board answers only to loopback names, so that a web page
      // whose name was pointed at 127.0.0.1 cannot read it from a browser.
      if (!IsLoopbackHost(HostName(hostHeader))) {
        Send(Error(http::status::forbidden, "this board answers only on its loopback address", version), false);
        return;
      }
    }
    const std::optional<BoardScope> scope =
        IdentifyToken(server_.tokens_, PresentedToken(View(request[http::field::authorization]), target));
    if (!scope) {
      // A person who opened the bare address gets told what to do.
      Response response =
          target.path.starts_with("/api/")
              ? Error(http::status::unauthorized, "token required", version)
              : Finish(Response{http::status::unauthorized, version}, "text/html; charset=utf-8",
                       "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>需要访问令牌</title>"
                       "<h1>需要访问令牌</h1><p>请使用考试服务器启动时显示的、带 token 的地址打开看板。</p></html>\n");
      response.set(http::field::www_authenticate, "Bearer");
      Send(std::move(response), keepAlive);
      return;
    }
    scope_ = *scope;
    switch (DecideAccess(scope_, target.path, request.method() == http::verb::post, SubjectRoom(target.path))) {
      case AccessDecision::Allow: break;
      case AccessDecision::Forbidden:
        Send(Error(http::status::forbidden, "this token is for another room or page", version), keepAlive);
        return;
      case AccessDecision::ToOwnPage: {
        Response response{http::status::see_other, version};
        response.set(http::field::location, OwnPagePath(scope_) + "?token=" + scope_.token);
        Send(Finish(std::move(response), "text/plain; charset=utf-8", ""), keepAlive);
        return;
      }
    }

    const auto action = ParseActionPath(target.path);
    const auto roomPath = ParseRoomPath(target.path);
    if (action || (roomPath && roomPath->IsAction())) {
      if (request.method() != http::verb::post) {
        Response response = Error(http::status::method_not_allowed, "actions are POST only", version);
        response.set(http::field::allow, "POST");
        Send(std::move(response), keepAlive);
        return;
      }
      if (!PassesCrossSiteCheck(View(request[BeastView(kActionHeader)]), View(request[http::field::origin]), hostHeader)) {
        Send(Error(http::status::forbidden, "cross-site check failed", version), keepAlive);
        return;
      }
      Send(action ? Act(*action, request.body(), version) : ActOnRoom(*roomPath, request.body(), version), keepAlive);
      return;
    }

    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      Response response = Error(http::status::method_not_allowed, "method not allowed", version);
      response.set(http::field::allow, "GET, HEAD");
      Send(std::move(response), keepAlive);
      return;
    }
    if (target.path == "/api/events" || (roomPath && roomPath->route == RoomRoute::Events)) {
      if (request.method() == http::verb::head) {
        Send(Text(http::status::ok, "", version), keepAlive);
        return;
      }
      BecomeViewer();
      return;
    }
    Response response = Get(target.path, version);
    if (request.method() == http::verb::head) {
      const auto length = response.body().size();
      response.body().clear();
      response.content_length(length);
    }
    Send(std::move(response), keepAlive);
  }

  Response Get(const std::string& path, unsigned version) {
    if (path == "/api/state") {
      server_.RefreshForReading();
      return Finish(Response{http::status::ok, version}, "application/json; charset=utf-8",
                    DumpJson(StateJson(server_.backend_.State(), std::chrono::system_clock::now())));
    }
    if (path == "/attendance.csv") {
      Response response = Finish(Response{http::status::ok, version}, "text/csv; charset=utf-8",
                                 server_.backend_.AttendanceCsv());
      response.set(http::field::content_disposition, "attachment; filename=\"attendance.csv\"");
      return response;
    }
    const auto roomPath = ParseRoomPath(path);
    if (roomPath && (roomPath->route == RoomRoute::State || roomPath->route == RoomRoute::ProjectorState)) {
      return RoomState(*roomPath, version);
    }
    const BoardAsset* asset =
        FindBoardAsset(path == "/" ? "/index.html" : roomPath && roomPath->IsPage() ? "/room.html" : path);
    if (asset == nullptr) return Error(http::status::not_found, "not found", version);
    std::string body(asset->bytes);
    const bool isPage = asset->path == "/index.html" || asset->path == "/room.html";
    if (isPage && !scope_.token.empty()) {
      // The page's own links carry the token as the page's address did.
      constexpr std::string_view kPlaceholder = "{{tokenQuery}}";
      const std::string query = "?token=" + scope_.token;
      for (std::size_t at = body.find(kPlaceholder); at != std::string::npos; at = body.find(kPlaceholder, at)) {
        body.replace(at, kPlaceholder.size(), query);
      }
    } else if (isPage) {
      constexpr std::string_view kPlaceholder = "{{tokenQuery}}";
      for (std::size_t at = body.find(kPlaceholder); at != std::string::npos; at = body.find(kPlaceholder, at)) {
        body.erase(at, kPlaceholder.size());
      }
    }
    return Finish(Response{http::status::ok, version}, asset->contentType, std::move(body));
  }

  // One room for its page: invigilators see names and addresses, the
  // projector on the wall only candidate numbers.
  Response RoomState(const RoomPath& path, unsigned version) {
    server_.RefreshForReading();
    const BoardRooms& rooms = server_.backend_.State().Rooms();
    const RoomView* room = rooms.Find(path.room);
    if (room == nullptr) return Error(http::status::not_found, "no such room", version);
    const RoomAudience audience =
        path.route != RoomRoute::ProjectorState ? RoomAudience::Invigilators
        : server_.access_.projectorNames       ? RoomAudience::ProjectorWithNames
                                               : RoomAudience::Projector;
    const WallTime now = std::chrono::system_clock::now();
    nlohmann::json body = RoomStateJson(*room, rooms.Actions(), audience, now);
    nlohmann::json session = SessionJson(server_.backend_.State(), now);
    if (!scope_.IsWholeCentre()) {
      // The centre's counts are the other rooms' too.
      session = {{"startTime", session["startTime"]}, {"now", session["now"]}};
    }
    body["session"] = std::move(session);
    if (audience == RoomAudience::Invigilators) {
      const AuditMark audit = server_.backend_.LastDurableAuditLine();
      body["audit"] = {{"seq", audit.seq}, {"digest", audit.digest}};
    }
    // The page hides what only the whole centre's token may do.
    body["wholeCentre"] = scope_.IsWholeCentre();
    return Json(http::status::ok, body, version);
  }

  Response ActOnRoom(const RoomPath& path, std::string_view body, unsigned version) {
    BoardBackend& backend = server_.backend_;
    BoardBackend::Result result = BoardBackend::Result::Failed;
    std::string error;
    if ((path.route == RoomRoute::Move || path.route == RoomRoute::Admit) &&
        !backend.State().HasCandidate(path.candidateNumber)) {
      return Error(http::status::not_found, "unknown candidate", version);
    }
    switch (path.route) {
      case RoomRoute::Move: {
        const MoveRequest move = ReadMoveRequest(body);
        if (!move.error.empty()) return Error(http::status::bad_request, move.error, version);
        if (!scope_.IsWholeCentre() && move.room != scope_.room) {
          return Error(http::status::forbidden, "this token is for another room", version);
        }
        result = backend.Move(path.candidateNumber, move.room, move.seat, move.reason, clientAddress_);
        if (result == BoardBackend::Result::NotFound) {
          return Error(http::status::not_found, "no such seat in the room plan", version);
        }
        if (result == BoardBackend::Result::Conflict) {
          return Error(http::status::conflict, "someone present holds that seat", version);
        }
        break;
      }
      case RoomRoute::Admit:
        result = backend.Admit(path.candidateNumber, clientAddress_);
        break;
      case RoomRoute::ExamOver:
        result = backend.EndExam(path.room, clientAddress_);
        if (result == BoardBackend::Result::NotFound) return Error(http::status::not_found, "no such room", version);
        break;
      case RoomRoute::ReloadPlan:
        result = backend.ReloadPlan(clientAddress_, error);
        if (result == BoardBackend::Result::Failed) {
          return Error(http::status::unprocessable_entity, error, version);
        }
        break;
      default:
        return Error(http::status::not_found, "not found", version);
    }
    if (result == BoardBackend::Result::Done) return Json(http::status::ok, {{"ok", true}}, version);
    if (result == BoardBackend::Result::NotFound) return Error(http::status::not_found, "not found", version);
    return Error(http::status::service_unavailable, "the action could not be recorded", version);
  }

  Response Act(const ActionPath& action, std::string_view body, unsigned version) {
    BoardBackend::Result result = BoardBackend::Result::Failed;
    if (action.action == "dismiss") {
      std::uint64_t alertId = 0;
      const auto* end = action.subject.data() + action.subject.size();
      const auto parsed = std::from_chars(action.subject.data(), end, alertId);
      if (parsed.ec != std::errc() || parsed.ptr != end || !server_.backend_.State().IsStandingAlert(alertId)) {
        return Error(http::status::not_found, "no such alert standing", version);
      }
      result = server_.backend_.DismissAlert(alertId, clientAddress_);
    } else {
      if (!server_.backend_.State().HasCandidate(action.subject)) {
        return Error(http::status::not_found, "unknown candidate", version);
      }
      const bool isNote = action.action == "note";
      const ActionText text = ReadActionText(body, isNote ? "text" : "reason", isNote);
      if (!text.error.empty()) return Error(http::status::bad_request, text.error, version);
      result = isNote ? server_.backend_.AddNote(action.subject, text.text, clientAddress_)
                      : server_.backend_.Release(action.subject, text.text, clientAddress_);
    }
    switch (result) {
      case BoardBackend::Result::Done: return Json(http::status::ok, {{"ok", true}}, version);
      case BoardBackend::Result::NotFound: return Error(http::status::not_found, "not found", version);
      case BoardBackend::Result::Failed:
      case BoardBackend::Result::Conflict: break;
    }
    return Error(http::status::service_unavailable, "the action could not be recorded", version);
  }

  void Send(Response response, bool keepAlive) {
    response.keep_alive(keepAlive);
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kResponseTimeout);
    http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
      self->response_.reset();
      if (error || self->closed_) {
        self->Close();
      } else if (!keepAlive) {
        self->Linger();
      } else {
        self->ReadRequest();
      }
    });
  }

  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || self->closed_) {
        self->Close();
      } else {
        self->Drain();
      }
    });
  }

  void BecomeViewer() {
    // The connection now belongs to the viewer; this session is done with it.
    closed_ = true;
    server_.Forget(id_);
    const std::uint64_t viewerId = server_.nextId_++;
    auto viewer = std::make_shared<BoardViewer>(server_, std::move(stream_), viewerId, !scope_.IsWholeCentre());
    server_.viewers_.emplace(viewerId, viewer);
    viewer->Start();
  }

  BoardServer& server_;
  beast::tcp_stream stream_;
  const std::uint64_t id_;
  std::string clientAddress_;
  BoardScope scope_;  // of the request being answered
  beast::flat_buffer buffer_{BoardServer::kMaxHeaderBytes + BoardServer::kMaxBodyBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  std::array<char, 4096> sink_{};
  bool closed_ = false;
};

BoardServer::BoardServer(net::io_context& io, const tcp::endpoint& endpoint, BoardBackend& backend,
                         BoardAccessSettings access)
    : io_(io), acceptor_(io), backend_(backend), access_(std::move(access)), refreshTimer_(io) {
  tokens_ = BoardTokens{access_.token, access_.roomTokens};
  const auto fail = [&endpoint](const beast::error_code& error) {
    throw std::runtime_error("cannot open the board on " + endpoint.address().to_string() + ":" +
                             std::to_string(endpoint.port()) + ": " + error.message());
  };
  beast::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (error) fail(error);
#ifndef _WIN32
  acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  acceptor_.bind(endpoint, error);
  if (error) fail(error);
  acceptor_.listen(net::socket_base::max_listen_connections, error);
  if (error) fail(error);
}

BoardServer::~BoardServer() {
  Stop();
  *alive_ = false;
  serializer_.join();
}

tcp::endpoint BoardServer::LocalEndpoint() const { return acceptor_.local_endpoint(); }

void BoardServer::Start() {
  publishedRevision_ = backend_.State().Revision();
  AcceptNext();
}

void BoardServer::Stop() {
  if (stopping_) return;
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  refreshTimer_.cancel();
  std::vector<std::shared_ptr<BoardConnection>> sessions;
  for (const auto& [id, session] : connections_) {
    if (auto alive = session.lock()) sessions.push_back(std::move(alive));
  }
  std::vector<std::shared_ptr<BoardViewer>> viewers;
  for (const auto& [id, viewer] : viewers_) {
    if (auto alive = viewer.lock()) viewers.push_back(std::move(alive));
  }
  for (const auto& session : sessions) session->Close();
  for (const auto& viewer : viewers) viewer->Close();
}

void BoardServer::AcceptNext() {
  acceptor_.async_accept([this, alive = alive_](beast::error_code error, tcp::socket socket) {
    if (!*alive || stopping_ || error == net::error::operation_aborted) return;
    if (!error) {
      if (connections_.size() + viewers_.size() >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);  // a full board refuses rather than grows
      } else {
        const std::uint64_t id = nextId_++;
        auto session = std::make_shared<BoardConnection>(*this, std::move(socket), id);
        connections_.emplace(id, session);
        session->Start();
      }
    }
    // Accept errors (descriptors exhausted) are left to the next connection.
    AcceptNext();
  });
}

void BoardServer::StateChanged() {
  if (refreshArmed_ || serializing_ || viewers_.empty() || stopping_) return;
  ArmRefresh(kPushDelay);
}

void BoardServer::ArmRefresh(std::chrono::steady_clock::duration delay) {
  refreshArmed_ = true;
  refreshDue_ = std::chrono::steady_clock::now() + delay;
  refreshTimer_.expires_after(delay);
  refreshTimer_.async_wait([this, alive = alive_](beast::error_code error) {
    if (!*alive || error || stopping_) return;
    refreshArmed_ = false;
    RefreshAndSerialize();
  });
}

void BoardServer::Refresh() {
  backend_.Refresh();
  lastRefresh_ = std::chrono::steady_clock::now();
}

void BoardServer::RefreshForReading() {
  const auto now = std::chrono::steady_clock::now();
  // Time alone changes some rows (a block ends, failures age), so an old
  // refresh is not served even when nothing happened since.
  if (lastRefresh_ && now - *lastRefresh_ < kReadFromRefreshFor) {
    if (!backend_.ChangedSinceRefresh()) return;
    if (serializing_ || (refreshArmed_ && refreshDue_ <= now + kPushDelay)) return;
  }
  Refresh();
}

// The snapshot and the copy of what changed are taken on the loop; the JSON
// is made on the serializer's thread and published back on the loop.
void BoardServer::RefreshAndSerialize() {
  if (viewers_.empty() || serializing_) return;
  Refresh();
  const BoardState& state = backend_.State();
  if (state.Revision() > publishedRevision_) {
    serializing_ = true;
    auto changes = std::make_shared<BoardChanges>(CollectChanges(state, publishedRevision_));
    net::post(serializer_, [this, alive = alive_, changes, since = publishedRevision_,
                            now = std::chrono::system_clock::now()] {
      YieldToTheLoop();
      auto text = std::make_shared<const std::string>("data: " + DumpJson(ChangesJson(*changes, now)) + "\n\n");
      net::post(io_, [this, alive, update = Published{since, changes->upTo, std::move(text)}]() mutable {
        if (!*alive) return;
        serializing_ = false;
        Publish(std::move(update));
      });
    });
  } else if (state.AnyThrottled() && !refreshArmed_) {
    ArmRefresh(kThrottleRecheck);
  }
}

void BoardServer::Publish(Published update) {
  if (stopping_) return;
  publishedRevision_ = update.upTo;
  published_.push_back(std::move(update));
  if (published_.size() > kKeptUpdates) published_.pop_front();
  std::vector<std::shared_ptr<BoardViewer>> viewers;
  viewers.reserve(viewers_.size());
  for (const auto& [id, viewer] : viewers_) {
    if (auto alive = viewer.lock()) viewers.push_back(std::move(alive));
  }
  for (const auto& viewer : viewers) viewer->Push();
  // What changed while this update was being made goes out next; a
  // throttled workstation is looked at again until its block ends.
  if (backend_.State().Revision() > publishedRevision_ || backend_.ChangedSinceRefresh()) {
    StateChanged();
  } else if (backend_.State().AnyThrottled() && !refreshArmed_) {
    ArmRefresh(kThrottleRecheck);
  }
}

void BoardServer::Forget(std::uint64_t id) {
  connections_.erase(id);
  viewers_.erase(id);
}

std::size_t BoardServer::ViewerCount() const { return viewers_.size(); }

}  // namespace exam
