// The exam server of this tree as a Windows service, installed, started,
// stopped and removed through the service control manager of the test prefix,
// as an exam centre's `sc.exe` lines do it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/PrefixConfig.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace {

using support::ReadFileBytes;

// Starting reads the roster and the audit log; stopping syncs the log and
// writes the attendance.
constexpr DWORD kStateTimeoutMs = 60000;
constexpr DWORD kStatePollMs = 50;
constexpr DWORD kReplyTimeoutMs = 20000;

// The request of a workstation for the roster row
// 2024010201,310104200508221083,李娜 of server/samples/roster.csv.
constexpr const char* kLoginRequest = "2024010201fg310104200508221083";

// The server writes UTF-8; this program's narrow literals are in the ANSI
// code page, like the client's.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string OutputFile(const char* name) { return std::string(RELEASE_OUTPUT_DIR) + "\\" + name; }

// In service mode the server appends its console output to this file beside it.
std::string ConsoleFile() {
  std::string path = RELEASE_SERVER_PATH;
  return path.substr(0, path.find_last_of('\\') + 1) + "exam-server-console.txt";
}

// What the console file gained since it held `offset` bytes.
std::string ConsoleSince(std::size_t offset) {
  const std::optional<std::string> text = ReadFileBytes(ConsoleFile());
  return text && text->size() > offset ? text->substr(offset) : std::string();
}

// A handle of the service control manager or of one service.
class UniqueServiceHandle {
 public:
  UniqueServiceHandle() = default;
  explicit UniqueServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  UniqueServiceHandle(UniqueServiceHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueServiceHandle& operator=(UniqueServiceHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueServiceHandle(const UniqueServiceHandle&) = delete;
  UniqueServiceHandle& operator=(const UniqueServiceHandle&) = delete;
  ~UniqueServiceHandle() { Reset(); }

  SC_HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset(SC_HANDLE handle = nullptr) {
    if (handle_) CloseServiceHandle(handle_);
    handle_ = handle;
  }

 private:
  SC_HANDLE handle_ = nullptr;
};

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "unknown";
  }
}

// Waits, bounded, until the service is in `wanted`; a service that stops
// on its way there ends the wait at once.
::testing::AssertionResult WaitForState(SC_HANDLE service, DWORD wanted, SERVICE_STATUS_PROCESS& status) {
  DWORD queryError = 0;
  const ::testing::AssertionResult settled = support::WaitUntil(
      [&] {
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed)) {
          queryError = GetLastError();
          return true;
        }
        return status.dwCurrentState == wanted || status.dwCurrentState == SERVICE_STOPPED;
      },
      kStateTimeoutMs, StateName(wanted), kStatePollMs);
  if (queryError != 0) return ::testing::AssertionFailure() << "QueryServiceStatusEx: error " << queryError;
  if (settled && status.dwCurrentState == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "wanted " << StateName(wanted) << ", service is "
                                       << StateName(status.dwCurrentState) << " (exit code "
                                       << status.dwWin32ExitCode << ", service-specific "
                                       << status.dwServiceSpecificExitCode << ")";
}

// The service this test installs. It is stopped and deleted when the test
// ends, whichever check failed, so that no exam server outlives its test.
class InstalledService {
 public:
  InstalledService(SC_HANDLE manager, const wchar_t* name, const std::string& commandLine)
      : service_(CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                Wide(commandLine).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)),
        createError_(service_ ? 0 : GetLastError()) {}
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;
  ~InstalledService() {
    if (!service_) return;
    SERVICE_STATUS status{};
    if (ControlService(service_.Get(), SERVICE_CONTROL_STOP, &status)) {
      SERVICE_STATUS_PROCESS stopped{};
      EXPECT_TRUE(WaitForState(service_.Get(), SERVICE_STOPPED, stopped)) << "while removing the service";
    }
    EXPECT_TRUE(DeleteService(service_.Get())) << "DeleteService: error " << GetLastError();
  }

  SC_HANDLE Get() const { return service_.Get(); }
  DWORD CreateError() const { return createError_; }

 private:
  UniqueServiceHandle service_;
  DWORD createError_;
};

// One login as a workstation sends it: the server's one-byte reply, or a
// description of what went wrong instead.
std::string LoginReply(std::uint16_t port, const std::string& request) {
  int error = 0;
  support::UniqueSocket socket = support::ConnectToLocalPort(port, &error);
  if (!socket) return "connect: error " + std::to_string(error);
  const DWORD timeoutMs = kReplyTimeoutMs;
  setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
  if (send(socket.Get(), request.data(), static_cast<int>(request.size()), 0) !=
      static_cast<int>(request.size())) {
    return "send: error " + std::to_string(WSAGetLastError());
  }
  char reply = 0;
  const int got = recv(socket.Get(), &reply, 1, 0);
  if (got != 1) return "recv " + std::to_string(got) + ": error " + std::to_string(WSAGetLastError());
  return std::string(1, reply);
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.Ok());
    manager_.Reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager_) << "OpenSCManagerW: error " << GetLastError();
    const std::optional<std::string> console = ReadFileBytes(ConsoleFile());
    consoleOffset_ = console ? console->size() : 0;
  }

  // The server's command line as the guide's `sc.exe create` line gives it.
  static std::string ServerCommandLine(const std::string& roster, std::uint16_t port) {
    return Quoted(RELEASE_SERVER_PATH) + " --service --roster " + Quoted(roster) + " --listen 127.0.0.1:" +
           std::to_string(port) + " --log " + Quoted(kAuditLog) + " --attendance " + Quoted(kAttendance) +
           " --board off";
  }

  std::string ConsoleOutput() const { return ConsoleSince(consoleOffset_); }

  inline static const std::string kAuditLog = OutputFile("service-audit.csv");
  inline static const std::string kAttendance = OutputFile("service-attendance.csv");

  support::WinsockSession winsock_;
  UniqueServiceHandle manager_;
  std::size_t consoleOffset_ = 0;
};

TEST_F(Service, RunsTheServerUntilStoppedAndStoppingWritesTheAttendance) {
  // A fresh session: no audit log to continue, no attendance from before.
  DeleteFileA(kAuditLog.c_str());
  DeleteFileA(kAttendance.c_str());
  const std::uint16_t port = support::ScriptedServer::ClosedPort();
  ASSERT_NE(port, 0);
  // A name of the centre's choosing, not the guide's.
  InstalledService service(manager_.Get(), L"exam-server-room-1", ServerCommandLine(RELEASE_ROSTER_PATH, port));
  ASSERT_TRUE(service.Get()) << "CreateServiceW: error " << service.CreateError();

  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << "StartServiceW: error " << GetLastError();
  SERVICE_STATUS_PROCESS status{};
  ASSERT_TRUE(WaitForState(service.Get(), SERVICE_RUNNING, status)) << ConsoleOutput();

  // Running means the workstations can log in.
  EXPECT_EQ(LoginReply(port, kLoginRequest), "1") << ConsoleOutput();

  SERVICE_STATUS stopStatus{};
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &stopStatus))
      << "ControlService: error " << GetLastError();
  ASSERT_TRUE(WaitForState(service.Get(), SERVICE_STOPPED, status)) << ConsoleOutput();
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));

  const std::optional<std::string> attendance = ReadFileBytes(kAttendance);
  ASSERT_TRUE(attendance) << kAttendance << " not written; console: " << ConsoleOutput();
  EXPECT_NE(attendance->find("\r\n" + Utf8(u8"2024010201,李娜,已登录,")), std::string::npos) << *attendance;

  // Stopped for the service stop, and the attendance report printed after it.
  const std::string console = ConsoleOutput();
  const std::size_t stopLine = console.find("stopping: service stop");
  ASSERT_NE(stopLine, std::string::npos) << console;
  EXPECT_NE(console.find("attendance: 1 of ", stopLine), std::string::npos) << console;
}

TEST_F(Service, AServerThatCannotStartEndsTheServiceWithItsReasonInTheConsoleFile) {
  const std::string missingRoster = OutputFile("no-such-roster.csv");
  DeleteFileA(missingRoster.c_str());
  InstalledService service(manager_.Get(), L"exam-server-no-roster",
                           ServerCommandLine(missingRoster, support::ScriptedServer::ClosedPort()));
  ASSERT_TRUE(service.Get()) << "CreateServiceW: error " << service.CreateError();

  // Wine's manager reports a timeout when the service stopped before it
  // looked at it; what the operator sees is the status that follows.
  if (!StartServiceW(service.Get(), 0, nullptr)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT)) << "StartServiceW";
  }
  SERVICE_STATUS_PROCESS status{};
  ASSERT_TRUE(WaitForState(service.Get(), SERVICE_STOPPED, status)) << ConsoleOutput();
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
  EXPECT_NE(ConsoleOutput().find("no-such-roster.csv"), std::string::npos) << ConsoleOutput();
}

}  // namespace
