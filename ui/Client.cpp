// Notifications are handled one at a time, on the GUI thread, inside whichever
// loop runs; an arrival delivered while another one's handler still runs
// replaces it.
#include "ui/Client.h"

#include "base/Memory.h"
#include "ui/Layer.h"

namespace {

// Registered by RegisterWindowClass and used by the constructor; the two must name the same class,
// or CreateWindowExA fails and the control has no window.
constexpr char kClientClass[] = "ExamClientNotification";

}  // namespace

// `this` goes in as the creation parameter, so NotificationProc stores it in the window at
// WM_NCCREATE, before any socket message can reach the window.
Client::Client(WindowNumber window, ControlNumber control, HWND parent, const RECT& place,
               int controlId)
    : windowNumber_(window), controlNumber_(control) {
  notificationWindow_.Reset(CreateWindowExA(
      0, kClientClass, "", WS_CHILD, place.left, place.top, place.right - place.left,
      place.bottom - place.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
      GetModuleHandleA(nullptr), this));
}

// The flag is cleared first, so an OnNotification further up the stack, whose handler destroyed
// this control, stops touching members.
Client::~Client() {
  *alive_ = false;
  FreeMemory(heldArrival_);
  heldArrival_ = nullptr;
  if (HWND notification = notificationWindow_.Get()) {
    // Clearing the pointer makes notifications still queued for the window find no client. Members
    // are destroyed after this body in reverse order: alive_, heldArrival_, connection_, then the
    // window.
    SetWindowLongPtrA(notification, GWLP_USERDATA, 0);
  }
}

bool Client::Connect(const char* address, std::int32_t port) {
  // The connection is told which window and message to post its notifications to.
  return connection_.Connect(address, port, {notificationWindow_.Get(), kSocketNotification});
}

bool Client::Send(const char* text) { return connection_.Send(text, TextLength(text)); }

bool Client::Send(const ByteBlock* block) {
  return connection_.Send(BlockBytes(block), block ? block->count : 0);
}

const ByteBlock* Client::GetData() const {
  // Outside a DataArrival handler nothing is held, so the shared empty block comes back. During
  // one, each call makes a new copy, so the held arrival itself is never handed out.
  if (!heldArrival_) return &kEmptyByteBlock;
  return NewByteBlock(BlockBytes(heldArrival_), heldArrival_->count);
}

void Client::OnNotification(SOCKET socket, WORD event) {
  if (!connection_.HoldsSocket()) return;
  if (event == FD_CLOSE) {
    // The socket is kept and still counts as connected.
    RaiseEvent(windowNumber_, controlNumber_, kEventPeerClosed);
    return;
  }
  // Null means nothing could be read, and then no event is raised.
  ByteBlock* arrival = connection_.ReadPending(socket);
  if (!arrival) return;

  // Anything still held belongs to an arrival whose handler is further up the stack; the new
  // arrival replaces it.
  FreeMemory(heldArrival_);
  heldArrival_ = arrival;
  // This local copy keeps the flag alive even if the handler destroys this Client. A false flag
  // then means `this` must not be touched.
  std::shared_ptr<bool> alive = alive_;
  RaiseEvent(windowNumber_, controlNumber_, kEventDataArrival);
  if (!*alive) return;
  // Once the handler has returned, whatever is held is freed, so GetData goes back to the empty
  // block.
  FreeMemory(heldArrival_);
  heldArrival_ = nullptr;
}

LRESULT CALLBACK Client::NotificationProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* client = static_cast<Client*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(client));
  } else if (message == kSocketNotification) {
    // The pointer is zero after the destructor, so late notifications are ignored.
    auto* client = reinterpret_cast<Client*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // The event is the low word of lParam; the error code in its high word is not used.
    if (client) client->OnNotification(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Client::RegisterWindowClass(HINSTANCE instance) {
  // There is no cursor or background: the window is created without WS_VISIBLE and is never shown.
  WNDCLASSEXA notification{};
  notification.cbSize = sizeof notification;
  notification.lpfnWndProc = &Client::NotificationProc;
  notification.hInstance = instance;
  notification.lpszClassName = kClientClass;
  RegisterClassExA(&notification);
}
