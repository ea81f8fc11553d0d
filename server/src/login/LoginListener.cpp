#include "login/LoginListener.h"

#include <array>
#include <stdexcept>
#include <vector>

#include <boost/asio/write.hpp>

#include "io/Clock.h"
#include "io/ConnectionAcceptor.h"

#ifdef _WIN32
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace exam {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// A reply is one byte, so only a peer that never reads can stall a write.
constexpr auto kWriteTimeout = 10s;
// Time given to a hung-up peer to read its "0" before the socket goes.
constexpr auto kHangUpGrace = 5s;

// A workstation that loses power never closes its connection, and would hold
// its candidate's seat for good; keepalive notices it in about 90 s.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

void EnableKeepAlive(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
#ifdef _WIN32
  tcp_keepalive settings{1, kKeepAliveIdleSeconds * 1000, kKeepAliveIntervalSeconds * 1000};
  DWORD returned = 0;
  WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr,
           nullptr);
#elif defined(TCP_KEEPIDLE)
  const auto setTcpOption = [&socket](int option, int value) {
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, option, &value, sizeof value);
  };
  setTcpOption(TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  setTcpOption(TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  setTcpOption(TCP_KEEPCNT, kKeepAliveProbes);
#endif
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LoginListener& listener, tcp::socket socket, ConnectionId id)
      : listener_(listener), socket_(std::move(socket)), deadline_(socket_.get_executor()), id_(id) {}

  void Start() { ReadRequest(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
    listener_.ConnectionClosed(id_);
  }

 private:
  void ReadRequest() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](error_code error, std::size_t size) {
      if (self->closed_) return;
      if (error) {
        self->Close();
        return;
      }
      self->OnRequest({self->buffer_.data(), size});
    });
  }

  void OnRequest(std::string_view request) {
    ExamSession& session = listener_.session_;
    const LoginDecision decision =
        session.Login(id_, request, InstantNow(), listener_.durability_.CanRecord());
    if (!decision.awaitsDurability) {
      SendReply(decision.reply, decision.hangUp);
      return;
    }
    // No read is outstanding meanwhile, so the next request waits in the
    // socket until this reply is out, as the workstation itself waits.
    listener_.durability_.WhenDurable([self = shared_from_this(), hangUp = decision.hangUp](bool durable) {
      if (self->closed_) {
        self->listener_.session_.LoginDurable(self->id_, false, InstantNow());
        return;
      }
      self->SendReply(self->listener_.session_.LoginDurable(self->id_, durable, InstantNow()), hangUp);
    });
  }

  void SendReply(char reply, bool hangUp) {
    replyByte_ = reply;
    writing_ = true;
    deadline_.expires_after(kWriteTimeout);
    deadline_.async_wait([self = shared_from_this()](error_code error) {
      if (!error && self->writing_) self->Close();
    });
    asio::async_write(socket_, asio::buffer(&replyByte_, 1),
                      [self = shared_from_this(), hangUp](error_code error, std::size_t) {
                        self->writing_ = false;
                        if (self->closed_) return;
                        self->deadline_.cancel();
                        if (error) {
                          self->Close();
                        } else if (hangUp) {
                          self->HangUp();
                        } else {
                          self->ReadRequest();
                        }
                      });
  }

  // Closing with unread input would reset the connection and could destroy
  // the "0" before the peer reads it, so stop sending and drain for a while.
  void HangUp() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_.expires_after(kHangUpGrace);
    deadline_.async_wait([self = shared_from_this()](error_code error) {
      if (!error) self->Close();
    });
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](error_code error, std::size_t) {
      if (self->closed_) return;
      if (error) {
        self->Close();
      } else {
        self->Drain();
      }
    });
  }

  LoginListener& listener_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  const ConnectionId id_;
  // One byte more than allowed, so that an oversized request shows itself.
  std::array<char, kMaxRequestBytes + 1> buffer_{};
  char replyByte_ = '0';
  bool writing_ = false;
  bool closed_ = false;
};

LoginListener::LoginListener(asio::io_context& io, const tcp::endpoint& endpoint, ExamSession& session,
                             Durability& durability, Warn warn)
    : session_(session), durability_(durability), acceptor_(io, endpoint, "cannot listen on", std::move(warn)) {}

void LoginListener::Start() {
  acceptor_.Start([this](tcp::socket socket) { OnAccepted(std::move(socket)); });
}

void LoginListener::Stop() {
  if (stopping_) return;
  stopping_ = true;
  acceptor_.Stop();
  std::vector<std::shared_ptr<Connection>> stillOpen;
  for (const auto& [id, connection] : openConnections_) {
    if (auto alive = connection.lock()) stillOpen.push_back(std::move(alive));
  }
  for (const auto& connection : stillOpen) {
    connection->Close();
  }
}

void LoginListener::OnAccepted(tcp::socket socket) {
  error_code error;
  const tcp::endpoint remote = socket.remote_endpoint(error);
  if (error) return;  // already gone
  const ConnectionId id = nextConnectionId_++;
  if (!session_.OpenConnection(id, AddressText(remote.address()), remote.port(), InstantNow())) {
    // Over the address's cap: a reset costs the peer nothing to wait for.
    socket.set_option(asio::socket_base::linger(true, 0), error);
    socket.close(error);
    return;
  }
  socket.set_option(tcp::no_delay(true), error);
  EnableKeepAlive(socket);
  auto connection = std::make_shared<Connection>(*this, std::move(socket), id);
  openConnections_.emplace(id, connection);
  connection->Start();
}

void LoginListener::ConnectionClosed(ConnectionId connection) {
  openConnections_.erase(connection);
  session_.CloseConnection(connection, InstantNow());
}

}  // namespace exam
