/*
 * Starts the board. It decides from the bind address whether a token is needed and gathers the
 * board token and each room's tokens. It then builds the BoardServer, attaches it to the link and
 * subscribes the link to the session. The token files are written next, with URLs built from the
 * port actually bound. Start is called last, so a failure to write a file throws before the server
 * is started.
 */
#include "board/Board.h"

#include <boost/asio/ip/host_name.hpp>

#include "board/BoardAccess.h"

#include <fstream>
#include <iterator>

namespace exam {
namespace {

namespace net = boost::asio;

std::string UrlHost(const net::ip::address& address) {
  std::string host = address.to_string();
  // An IPv6 literal needs brackets in a URL, so ::1 becomes [::1].
  if (address.is_v6()) host.insert(0, 1, '[').push_back(']');
  return host;
}

}  // namespace

std::filesystem::path BoardTokenFileBeside(const std::filesystem::path& auditLog) {
  return auditLog.parent_path() / "exam-board-token.txt";
}

std::filesystem::path RoomTokenFileBeside(const std::filesystem::path& auditLog) {
  return auditLog.parent_path() / "exam-room-tokens.txt";
}

Board::Board(net::io_context& io, ExamSession& session, BoardSettings settings)
    : settings_(std::move(settings)), link_(session) {
  link_.SetAuditPosition(settings_.auditPosition);
  const net::ip::address address = net::ip::make_address(settings_.host);
  needsToken_ = !address.is_loopback();
  BoardAccessSettings access;
  access.projectorNames = settings_.projectorNames;
  if (needsToken_) {
    access.token = settings_.token.empty() ? LoadOrCreateToken(settings_.tokenFile) : settings_.token;
  }
  const RoomPlan* plan = session.GetRoomPlan();
  // Room tokens are kept only with a room plan, and then only when the board needs a token or the
  // operator gave a room token file.
  roomTokensKept_ = plan != nullptr && (needsToken_ || !settings_.roomTokensFile.empty());
  if (roomTokensKept_) {
    const std::vector<RoomTokens> given =
        settings_.roomTokensFile.empty() ? std::vector<RoomTokens>() : LoadRoomTokens(settings_.roomTokensFile, plan->Rooms());
    // A kept file that does not exist yet reads as empty text.
    std::ifstream keptFile(settings_.keptRoomTokensFile, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(keptFile)), std::istreambuf_iterator<char>());
    access.roomTokens = CompleteRoomTokens(plan->Rooms(), given, kept);
    for (const RoomTokens& room : access.roomTokens) {
      if (!access.token.empty() && (room.token == access.token || room.projectorToken == access.token)) {
        throw std::runtime_error("the room " + room.room + " has the board's own token");
      }
    }
  }
  server_ = std::make_unique<BoardServer>(io, net::ip::tcp::endpoint(address, settings_.port), link_, access);
  link_.Attach(server_.get());
  session.Subscribe(link_);

  // The port comes from the bound endpoint, so a configured port of 0 shows the one the system
  // chose.
  const std::string port = std::to_string(server_->LocalEndpoint().port());
  const std::string query = needsToken_ ? "/?token=" + access.token : "/";
  if (address.is_unspecified()) {
    // Every address of this PC: its name, and loopback for the PC itself.
    boost::system::error_code ignored;
    const std::string hostName = net::ip::host_name(ignored);
    if (!hostName.empty()) urls_.push_back("http://" + hostName + ":" + port + query);
    urls_.push_back("http://127.0.0.1:" + port + query);
  } else {
    urls_.push_back("http://" + UrlHost(address) + ":" + port + query);
  }
  if (needsToken_) WriteTokenFile(settings_.tokenFile, access.token, urls_);
  if (roomTokensKept_) {
    std::vector<std::string> bases;
    for (const std::string& url : urls_) bases.push_back(url.substr(0, url.find('/', std::string_view("http://").size())));
    WriteOwnerOnlyFile(settings_.keptRoomTokensFile, RoomTokenFileText(access.roomTokens, bases));
  }
  server_->Start();
}

std::vector<std::string> Board::StartupLines() const {
  std::vector<std::string> lines;
  for (const std::string& url : urls_) {
    lines.push_back("board " + url + (needsToken_ ? "" : " (this PC only)"));
  }
  if (needsToken_) {
    lines.push_back("board token and URLs kept in " + settings_.tokenFile.string() +
                    "; give them to invigilators only");
  }
  if (roomTokensKept_) {
    lines.push_back("each room's tokens and URLs (invigilators', projector's) kept in " +
                    settings_.keptRoomTokensFile.string() + "; give each room its own");
  }
  return lines;
}

}  // namespace exam
