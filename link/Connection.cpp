// The socket is blocking while it connects; asking for notifications makes it
// non-blocking, so every later send and receive returns at once, and a read
// notification drains whatever is pending in one go.
#include "link/Connection.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kFurtherReadSize = 1024;

}  // namespace

Connection::Connection() {
  WSADATA data;
  socketsStarted_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

Connection::~Connection() {
  Close();
  if (socketsStarted_) WSACleanup();
}

std::uint16_t Connection::EffectivePort(std::int32_t port) {
  std::int32_t atLeastOne = port < 1 ? 1 : port;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(atLeastOne) & 0xFFFFu);
}

void Connection::Close() {
  if (socket_) {
    // Cancelled first, so no notification for this socket is posted after it closes.
    WSAAsyncSelect(socket_.Get(), notificationWindow_, 0, 0);
    socket_.Reset();
  }
  connected_ = false;
}

bool Connection::Connect(const char* address, std::int32_t port, NotificationTarget target) {
  std::uint16_t effectivePort = EffectivePort(port);
  if (!socketsStarted_) return false;
  Close();

  socket_.Reset(socket(AF_INET, SOCK_STREAM, 0));
  if (!socket_) return false;
  notificationWindow_ = target.window;

  if (!address || !*address) {
    Close();
    return false;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(effectivePort);
  unsigned long numeric = inet_addr(address);
  if (numeric != INADDR_NONE) {
    server.sin_addr.s_addr = numeric;
  } else {
    hostent* host = gethostbyname(address);
    // Only an IPv4 answer fits the IPv4 socket address.
    if (!host || host->h_addrtype != AF_INET || host->h_length != sizeof(server.sin_addr) ||
        !host->h_addr_list || !host->h_addr_list[0]) {
      Close();
      return false;
    }
    std::memcpy(&server.sin_addr, host->h_addr_list[0], sizeof(server.sin_addr));
    server.sin_family = static_cast<short>(host->h_addrtype);
  }

  // Still blocking: this waits for the system to connect or give up.
  if (connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) ==
      SOCKET_ERROR) {
    Close();
    return false;
  }
  if (WSAAsyncSelect(socket_.Get(), target.window, target.message, FD_READ | FD_CLOSE) ==
      SOCKET_ERROR) {
    Close();
    return false;
  }
  connected_ = true;
  return true;
}

bool Connection::Send(const void* bytes, std::size_t count) {
  if (!socket_ || !connected_) return false;
  const char* next = static_cast<const char*>(bytes);
  std::size_t sent = 0;
  while (sent < count) {
    std::size_t chunk = count - sent;
    if (chunk > 0x7FFFFFFF) chunk = 0x7FFFFFFF;
    int accepted = send(socket_.Get(), next + sent, static_cast<int>(chunk), 0);
    // Non-blocking: a send that would have to wait fails like any other.
    if (accepted == SOCKET_ERROR) return false;
    sent += static_cast<std::size_t>(accepted);
  }
  return true;
}

ByteBlock* Connection::ReadPending(SOCKET socket) {
  u_long pending = 0;
  if (ioctlsocket(socket, FIONREAD, &pending) != 0) return nullptr;
  std::size_t readSize = pending < 1 ? 1 : pending;

  std::vector<char> arrived;
  for (;;) {
    std::size_t used = arrived.size();
    arrived.resize(used + readSize);
    int received = recv(socket, arrived.data() + used, static_cast<int>(readSize), 0);
    if (received <= 0) {
      arrived.resize(used);
      break;
    }
    arrived.resize(used + static_cast<std::size_t>(received));
    readSize = kFurtherReadSize;
  }
  if (arrived.empty()) return nullptr;
  return NewByteBlock(arrived.data(), static_cast<std::uint32_t>(arrived.size()));
}
