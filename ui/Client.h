// The Client control: the login window's link to the exam server. It owns a
// connection (link/) and a notification window, a hidden child of its window
// on which the socket's notifications arrive as messages of the GUI thread;
// it turns them into its DataArrival and PeerClosed events and holds each
// arrival for GetData while its handler runs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/Numbers.h"
#include "link/Connection.h"
#include "link/Texts.h"
#include "ui/Gdi.h"

// The window message that carries the socket's notifications.
inline constexpr UINT kSocketNotification = 32888;

class Client {
 public:
  // Creates the notification window, a hidden child of `parent` with the
  // control id `controlId`; Windows Sockets start with the connection.
  Client(WindowNumber window, ControlNumber control, HWND parent, const RECT& place,
         int controlId);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  HWND NotificationWindow() const { return notificationWindow_.Get(); }

  // Blocks until connected or given up: one attempt, no time-out of its own.
  bool Connect(const char* address, std::int32_t port);
  // Puts exactly the text's bytes, without its terminator, on the connection.
  bool Send(const char* text);
  bool Send(const ByteBlock* block);
  // A copy of the arrival being delivered; the empty block at any other time.
  const ByteBlock* GetData() const;

  // The notification windows' class; registered once, with the layer's.
  static void RegisterWindowClass(HINSTANCE instance);

 private:
  static LRESULT CALLBACK NotificationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnNotification(SOCKET socket, WORD event);

  WindowNumber windowNumber_;
  ControlNumber controlNumber_;
  // Declared before the connection, so the connection cancels its
  // notifications and closes while the window they go to still exists.
  UniqueWindow notificationWindow_;
  Connection connection_;
  ByteBlock* heldArrival_ = nullptr;
  // Cleared when the control is destroyed, which may happen inside one of its
  // own event handlers (the window closed from a nested loop).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
