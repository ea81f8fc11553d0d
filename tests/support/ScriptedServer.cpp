/*
 * Runs a loopback TCP server for tests. An accept thread adds each incoming connection to
 * connections_ and starts a reader thread for it. The reader appends every received byte to that
 * connection's record and, when an AutoReply is set, sends back what it returns. Tests read and
 * wait on these records by connection index under mutex_, and changed_ is notified whenever a
 * connection is added, bytes arrive or a stream ends. The destructor stops the accept thread first
 * and then every reader, so no thread outlives the sockets and events it uses.
 */
#include "support/ScriptedServer.h"

#include <ws2tcpip.h>

#include <utility>

namespace support {

// The reader waits on events, not in a blocking recv(): a blocked recv() is
// not always woken by shutdown() when Wine runs under an emulator, and the
// destructor would then wait for the reader forever.
struct ScriptedServer::Connection {
  // The stop event is manual-reset, so it stays signalled whether it was set before or during the
  // reader's wait.
  Connection() : readable(WSACreateEvent()), stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Connection() {
    if (readable != WSA_INVALID_EVENT) WSACloseEvent(readable);
    if (stop) CloseHandle(stop);
  }
  // Not copyable because it owns the event handles its destructor closes; connections_ holds it
  // through unique_ptr, so pointers to it stay valid while the vector grows.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  UniqueSocket socket;
  WSAEVENT readable;  // FD_READ and FD_CLOSE of the socket
  HANDLE stop;        // set by Close() and the destructor
  std::mutex sending;  // replies from the reader and Send() from the test
  // Every byte the client sent, in order; guarded by the server's mutex_, not by sending.
  std::string received;
  bool ended = false;       // the reader saw the end of the stream, or was stopped
  bool closedByUs = false;  // Close() was called
  std::thread reader;
};

namespace {

// Loopback address with port in host order; port 0 lets the system choose one on bind.
sockaddr_in LocalAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

// ok_ records whether WSAStartup succeeded, so WSACleanup is called only to balance a successful
// start.
WinsockSession::WinsockSession() {
  WSADATA data{};
  ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockSession::~WinsockSession() {
  if (ok_) WSACleanup();
}

// The source is left at INVALID_SOCKET, so exactly one object closes the socket.
UniqueSocket::UniqueSocket(UniqueSocket&& other) noexcept
    : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}

UniqueSocket& UniqueSocket::operator=(UniqueSocket&& other) noexcept {
  if (this != &other) Reset(std::exchange(other.socket_, INVALID_SOCKET));
  return *this;
}

// Closes the held socket before taking the new one.
void UniqueSocket::Reset(SOCKET socket) {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = socket;
}

// On failure it returns an empty UniqueSocket and stores the Winsock error in *error when error is
// given; on success *error is 0. The caller must have Winsock started.
UniqueSocket ConnectToLocalPort(std::uint16_t port, int* error) {
  UniqueSocket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address = LocalAddress(port);
  if (!client ||
      connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = WSAGetLastError();
    return {};
  }
  if (error) *error = 0;
  return client;
}

// Binds loopback port 0 and reads the chosen port back with getsockname; if any step fails the
// listener is dropped and no accept thread starts.
ScriptedServer::ScriptedServer() {
  if (!winsock_.Ok()) return;
  listener_.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address = LocalAddress(0);
  int length = sizeof address;
  if (!listener_ ||
      bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.Get(), SOMAXCONN) != 0 ||
      getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    listener_.Reset();
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// Order matters: first stop accepting so no new Connection or reader can appear, then stop and
// join each reader before the members are destroyed.
ScriptedServer::~ScriptedServer() {
  if (acceptThread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // A connection of our own is the sure way to wake the blocked accept().
    if (!ConnectToLocalPort(port_)) listener_.Reset();
    acceptThread_.join();
  }
  listener_.Reset();
  // No more connections can appear now.
  for (auto& connection : connections_) {
    // The stop event wakes the reader's wait; the shutdown ends the stream for the client. The
    // join keeps any reader from touching a Connection after it is freed.
    SetEvent(connection->stop);
    shutdown(connection->socket.Get(), SD_BOTH);
    if (connection->reader.joinable()) connection->reader.join();
  }
}

// Binds a probe socket to a system-chosen port without listening and returns that port, which is
// closed once the probe closes; 0 means failure. Its own WinsockSession lets this work without a
// server.
std::uint16_t ScriptedServer::ClosedPort() {
  WinsockSession winsock;
  UniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address = LocalAddress(0);
  int length = sizeof address;
  if (!winsock.Ok() || !probe ||
      bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// The reader copies the handler each time it reads a chunk, so a change applies from the next
// received chunk on.
void ScriptedServer::SetAutoReply(AutoReply reply) {
  std::lock_guard lock(mutex_);
  autoReply_ = std::move(reply);
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    // accept() blocks without mutex_ held; stopping_ is checked under the lock after each return,
    // so the destructor's wake-up socket is simply closed.
    UniqueSocket accepted(accept(listener_.Get(), nullptr, nullptr));
    std::lock_guard lock(mutex_);
    if (stopping_ || !accepted) return;
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(accepted);
    Connection* raw = connection.get();
    // index is the connection's position in connections_, which only grows, so it names the same
    // connection for the server's whole life.
    const std::size_t index = connections_.size();
    connections_.push_back(std::move(connection));
    raw->reader = std::thread([this, index, raw] { ReadLoop(index, raw); });
    changed_.notify_all();
  }
}

void ScriptedServer::ReadLoop(std::size_t index, Connection* connection) {
  const SOCKET socket = connection->socket.Get();
  std::string unanswered;
  char buffer[4096];
  // From here on the socket is non-blocking; SendAll waits for room itself.
  bool open = WSAEventSelect(socket, connection->readable, FD_READ | FD_CLOSE) == 0;
  while (open) {
    HANDLE waits[] = {connection->stop, connection->readable};
    const DWORD woken = WSAWaitForMultipleEvents(2, waits, FALSE, WSA_INFINITE, FALSE);
    // Any result other than the readable event, whether the stop event or a wait failure, ends the
    // reader.
    if (woken != WSA_WAIT_EVENT_0 + 1) break;
    WSANETWORKEVENTS events{};
    // Resets the readable event, so the next wait blocks until new network events arrive.
    WSAEnumNetworkEvents(socket, connection->readable, &events);
    // Everything pending now; the end of the stream shows as a read of 0.
    for (;;) {
      const int count = recv(socket, buffer, sizeof buffer, 0);
      // WSAEWOULDBLOCK means everything pending has been read.
      if (count < 0 && WSAGetLastError() == WSAEWOULDBLOCK) break;
      // 0 is the client's orderly close; any other error also ends the stream.
      if (count <= 0) {
        open = false;
        break;
      }
      AutoReply reply;
      {
        std::lock_guard lock(mutex_);
        connection->received.append(buffer, count);
        // The handler is copied under the lock and run without it, so it may be replaced at the
        // same time.
        reply = autoReply_;
      }
      changed_.notify_all();
      if (!reply) continue;
      // unanswered carries, across reads, the bytes the handler has not consumed.
      unanswered.append(buffer, count);
      std::string answer;
      // Calls the handler again while it consumes something and bytes remain. E.g. with a line
      // handler and unanswered "bc\nd\n", the first call takes "bc\n", the second "d\n", and an
      // empty buffer stops the loop.
      for (;;) {
        const std::size_t before = unanswered.size();
        answer += reply(index, unanswered);
        if (unanswered.empty() || unanswered.size() == before) break;
      }
      // All answers to one chunk go in a single SendAll.
      if (!answer.empty()) SendAll(*connection, answer);
    }
  }
  {
    // ended is set however the loop ended: client close, error, Close() or the destructor.
    std::lock_guard lock(mutex_);
    connection->ended = true;
  }
  changed_.notify_all();
}

bool ScriptedServer::SendAll(Connection& connection, std::string_view bytes) {
  // sending serialises this with other sends and with Close(), so the bytes of two senders never
  // interleave.
  std::lock_guard lock(connection.sending);
  const SOCKET socket = connection.socket.Get();
  while (!bytes.empty()) {
    const int sent = send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    // A 0 result or any error other than WSAEWOULDBLOCK gives up.
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The client has not read yet: wait until there is room or the socket ends.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    fd_set failed = writable;
    // Winsock ignores select's first argument; the null timeout waits without limit for room, and
    // a socket reported in the failure set gives up.
    if (select(0, nullptr, &writable, &failed, nullptr) <= 0 || FD_ISSET(socket, &failed)) {
      return false;
    }
  }
  return true;
}

// done is evaluated with mutex_ held and again after each notify; the result is true if it held
// before timeoutMs ran out.
bool ScriptedServer::WaitFor(DWORD timeoutMs, const std::function<bool()>& done) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

std::size_t ScriptedServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool ScriptedServer::WaitForConnection(std::size_t index, DWORD timeoutMs) const {
  return WaitFor(timeoutMs, [&] { return index < connections_.size(); });
}

std::string ScriptedServer::Received(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock; an unknown index gives an empty string.
  return index < connections_.size() ? connections_[index]->received : std::string();
}

bool ScriptedServer::WaitForReceived(std::size_t index, std::size_t byteCount,
                                     DWORD timeoutMs) const {
  return WaitFor(timeoutMs, [&] {
    return index < connections_.size() && connections_[index]->received.size() >= byteCount;
  });
}

bool ScriptedServer::WaitForReceived(std::size_t index,
                                     const std::function<bool(const std::string&)>& done,
                                     DWORD timeoutMs) const {
  // done runs with mutex_ held on every wake-up until it returns true.
  return WaitFor(timeoutMs, [&] {
    return index < connections_.size() && done(connections_[index]->received);
  });
}

bool ScriptedServer::IsConnectionOpen(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // Open means the reader has not seen the stream end and Close() was not called.
  return index < connections_.size() && !connections_[index]->ended &&
         !connections_[index]->closedByUs;
}

bool ScriptedServer::WaitForConnectionEnd(std::size_t index, DWORD timeoutMs) const {
  return WaitFor(timeoutMs,
                 [&] { return index < connections_.size() && connections_[index]->ended; });
}

bool ScriptedServer::Send(std::size_t index, std::string_view bytes) {
  Connection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The pointer taken under the lock stays valid, because connections are removed only when the
    // server is destroyed.
    if (index >= connections_.size()) return false;
    connection = connections_[index].get();
  }
  return SendAll(*connection, bytes);
}

void ScriptedServer::Close(std::size_t index) {
  Connection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (index >= connections_.size()) return;
    connection = connections_[index].get();
    // closedByUs is set under mutex_ first, so IsConnectionOpen reports the close at once.
    connection->closedByUs = true;
  }
  // The socket itself stays until the destructor, after its reader is joined.
  std::lock_guard lock(connection->sending);
  // Holding sending keeps the shutdown from cutting a Send() or an automatic reply in the middle.
  shutdown(connection->socket.Get(), SD_BOTH);
  // Wakes the reader, which then marks the connection ended.
  SetEvent(connection->stop);
}

}  // namespace support
