/*
 * Runs the client as a child process and finds its windows through support::WindowInfo predicates.
 * StartClient must come first: it writes the optional config, launches the client and records the
 * login window that LoginControl relies on. A control handle is found by turning a ControlNumber
 * into its index in a WindowDescription, and that index is the child's control id. The waits tell
 * the three form windows apart by their children. TearDown prints every window on failure and
 * always terminates the client.
 */
#include "e2e/ClientSession.h"

#include "support/Input.h"
#include "support/Paths.h"
#include "support/Wait.h"

namespace e2e {

namespace {

// The login window is the form with an Edit child, the confirmation window has Buttons but no
// Edit, and the exam window has no children at all.
bool IsForm(const support::WindowInfo& window) { return window.className == "ExamForm"; }

bool HasChildOfClass(HWND window, const char* className) {
  return support::FindChildWindow(window, [&](const support::WindowInfo& child) {
           return child.className == className;
         }).has_value();
}

}  // namespace

std::string WindowsFolder(std::string folder) {
  // Example: "/tmp/shots" becomes "Z:\tmp\shots\", and "C:\out" gains only its closing backslash.
  // An empty folder stays empty, so callers can treat it as no folder.
  if (!folder.empty() && folder[0] == '/') {
    for (char& c : folder) {
      if (c == '/') c = '\\';
    }
    folder = "Z:" + folder;
  }
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

std::string ConfigFor(std::uint16_t port) {
  return "[Server]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
}

int ControlId(const WindowDescription& window, ControlNumber control) {
  for (std::size_t i = 0; i < window.controls.size(); ++i) {
    if (window.controls[i].number == control) return static_cast<int>(i);
  }
  // A missing control is a non-fatal failure, so the test goes on and receives -1.
  ADD_FAILURE() << "no control " << control << " in window " << window.number;
  return -1;
}

void ClientSession::TearDown() {
  // Windows are printed only when a client was launched; Terminate runs either way.
  if (HasFailure() && client.Started()) {
    std::cerr << "client windows at failure:\n" << Describe() << '\n';
  }
  client.Terminate();
}

void ClientSession::StartClient(const std::string& configText) {
  ASSERT_TRUE(server.Listening());
  if (!configText.empty()) {
    // The config lives in a member, so it stays written for the whole session.
    config.emplace(configText);
    ASSERT_TRUE(config->Written()) << config->Path();
  }
  client = support::ChildProcess::Start(support::ExamClientPath());
  ASSERT_TRUE(client.Started()) << "error " << client.StartError();
  auto window = support::WaitForWindow(
      client.Id(),
      [](const support::WindowInfo& w) {
        return IsForm(w) && w.visible && HasChildOfClass(w.hwnd, "Edit");
      },
      kStartTimeoutMs);
  ASSERT_TRUE(window) << "no login window\n" << Describe();
  // Every LoginControl lookup goes through this handle.
  login = window->hwnd;
}

HWND ClientSession::ControlOf(HWND window, const WindowDescription& description,
                              ControlNumber control) const {
  int id = ControlId(description, control);
  auto found = support::FindChildWindow(
      window, [&](const support::WindowInfo& child) { return child.controlId == id; });
  // Returns nullptr when no child has the id.
  return found ? found->hwnd : nullptr;
}

HWND ClientSession::LoginControl(ControlNumber control) const {
  return ControlOf(login, kLoginWindowDescription, control);
}

void ClientSession::SubmitLogin(const std::string& candidateNumber,
                                const std::string& idCardNumber) {
  // ASSERT failures return only from this helper, not from the calling test.
  ASSERT_TRUE(support::SetControlText(LoginControl(LoginWindow::考生号输入框), candidateNumber.c_str()));
  ASSERT_TRUE(support::SetControlText(LoginControl(LoginWindow::身份证号输入框), idCardNumber.c_str()));
  ASSERT_TRUE(support::ClickButton(LoginControl(LoginWindow::登录按钮)));
}

std::vector<support::WindowInfo> ClientSession::VisibleWindows() const {
  std::vector<support::WindowInfo> visible;
  for (const support::WindowInfo& window : support::FindTopLevelWindows(client.Id())) {
    if (window.visible) visible.push_back(window);
  }
  return visible;
}

std::optional<support::WindowInfo> ClientSession::WaitForConfirmWindow(DWORD timeoutMs) const {
  return support::WaitForWindow(
      client.Id(),
      [](const support::WindowInfo& w) {
        return IsForm(w) && w.visible && !HasChildOfClass(w.hwnd, "Edit") &&
               HasChildOfClass(w.hwnd, "Button");
      },
      timeoutMs);
}

std::optional<support::WindowInfo> ClientSession::WaitForExamWindow(DWORD timeoutMs) const {
  return support::WaitForWindow(
      client.Id(),
      [](const support::WindowInfo& w) {
        return IsForm(w) && w.visible && support::FindChildWindows(w.hwnd).empty();
      },
      timeoutMs);
}

void ClientSession::DismissBox(const std::string& title) {
  HWND box = support::WaitForMessageBox(client.Id(), title, kReactTimeoutMs);
  ASSERT_TRUE(box) << "no box titled " << title << "\n" << Describe();
  ASSERT_TRUE(support::PressMessageBoxButton(box, IDOK));
  // The wait ensures later checks no longer see the box.
  ASSERT_TRUE(support::WaitUntil([&] { return !IsWindow(box); }, kReactTimeoutMs, "box closed"));
}

::testing::AssertionResult ClientSession::StaysQuiet(std::size_t visibleWindows, DWORD forMs) const {
  DWORD start = GetTickCount();
  // Unsigned DWORD subtraction keeps the elapsed time right across a tick-count wrap. The loop
  // polls every 50 ms and fails at the first change in the visible-window count.
  while (GetTickCount() - start < forMs) {
    std::size_t now = VisibleWindows().size();
    if (now != visibleWindows) {
      return ::testing::AssertionFailure()
             << now << " visible windows instead of " << visibleWindows << "\n" << Describe();
    }
    // The client's exit is checked after the count, so a changed count is reported first.
    if (!client.IsRunning()) return ::testing::AssertionFailure() << "the client ended";
    Sleep(50);
  }
  return ::testing::AssertionSuccess();
}

std::string ClientSession::Describe() const {
  // Without a started client there is no process id to list windows for.
  return client.Started() ? support::DescribeWindows(client.Id()) : std::string("(no client)");
}

}  // namespace e2e
