// One TCP connection to the exam server, as raw bytes with no framing. It owns
// its socket and its share of Windows Sockets, and asks for the socket's
// notifications to be posted as a given message to a given window; what is
// done with them is the caller's business.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/UniqueHandle.h"
#include "link/Texts.h"

struct SocketTraits {
  using Handle = SOCKET;
  static Handle Invalid() { return INVALID_SOCKET; }
  static void Close(Handle socket) { closesocket(socket); }
};
using UniqueSocket = UniqueHandle<SocketTraits>;

// Where the socket's notifications (FD_READ, FD_CLOSE) are posted.
struct NotificationTarget {
  HWND window = nullptr;
  UINT message = 0;
};

class Connection {
 public:
  // Starts Windows Sockets 1.1 for this connection alone.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Blocks until connected or given up: one attempt, no time-out of its own.
  // A socket held from before is closed first, silently.
  bool Connect(const char* address, std::int32_t port, NotificationTarget target);
  // Puts exactly these bytes on the connection; false, with what was accepted
  // left sent, as soon as the system refuses any.
  bool Send(const void* bytes, std::size_t count);

  bool HoldsSocket() const { return static_cast<bool>(socket_); }
  // Everything pending on the socket now, read until the system has no more
  // or the peer has closed; null when nothing could be read.
  ByteBlock* ReadPending(SOCKET socket);

  // The port a Connect with this number uses: at least 1, then the low 16 bits.
  static std::uint16_t EffectivePort(std::int32_t port);

 private:
  void Close();

  bool socketsStarted_ = false;
  UniqueSocket socket_;
  HWND notificationWindow_ = nullptr;
  bool connected_ = false;
};
