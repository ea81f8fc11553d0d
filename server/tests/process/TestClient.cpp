/*
 * Implements the loopback test client: a move-only descriptor owner, helpers for the descriptor
 * limit and per-workstation source addresses, and TestClient's connect, send, receive and close
 * operations. Connect builds a bound, connected socket and moves it into the private constructor.
 * Every later call works on that one descriptor. Receive and WaitForClose bound their waits with
 * poll, while Send relies on the send timeout Connect sets.
 */
#include "TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace exam::testing {

// Closes only a non-negative descriptor and always leaves -1, so a second Reset, or the destructor
// after Release, closes nothing.
void UniqueFd::Reset() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Lifts the soft limit to the hard one. Failures are ignored, and nothing happens when the soft
// limit is already at the maximum.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string WorkstationAddress(int i) {
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

TestClient TestClient::Connect(std::uint16_t port, const std::string& from) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by processes this test starts.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  // Bounds connect() as well as send() on Linux.
  const timeval sendTimeout{5, 0};
  setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  const int on = 1;
  // Without Nagle's delay, a short request leaves at once. The return values of both setsockopt
  // calls are ignored.
  setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // Port 0 in `source` lets the kernel pick the local port, which LocalPort reads back.
  if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
      ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    throw std::runtime_error("bind " + from + ": " + std::strerror(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  // On any earlier throw, the UniqueFd destructor closes the socket.
  return TestClient(std::move(socket));
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into a false return instead of SIGPIPE. EINTR is retried, and any other error, including the
// send timeout, returns false. Empty input returns true without a call.
bool TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Makes one poll and one recv of at most 256 bytes, so a longer reply needs further calls. A
// timeout, a poll error, a closed peer and a recv error all give nullopt.
std::optional<std::string> TestClient::Receive(std::chrono::milliseconds timeout) {
  pollfd readable{socket.Get(), POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
    return std::nullopt;
  }
  char buffer[256];
  const ssize_t received = ::recv(socket.Get(), buffer, sizeof buffer, 0);
  if (received <= 0) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<std::size_t>(received));
}

std::optional<std::string> TestClient::Request(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (!Send(bytes)) return std::nullopt;
  return Receive(timeout);
}

// The remaining time is recomputed on each pass, so the whole wait stays within `timeout`. Data
// that arrives before the close is read and dropped, and other recv errors just loop again.
bool TestClient::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{socket.Get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t received = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    if (received == 0 || (received < 0 && errno == ECONNRESET)) {
      return true;
    }
  }
}

// Linger on with zero time makes close send a reset and drop any unsent data.
void TestClient::Abort() {
  const linger resetOnClose{1, 0};
  setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
  socket.Reset();
}

std::uint16_t TestClient::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // If getsockname fails, the zeroed address makes this return 0.
  getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace exam::testing
