// The exam server's installer as IT staff run it: silently, with the roster
// and the port on the command line, in the Wine prefix of these tests. The
// service it registers must run and answer a login; the uninstaller must
// remove the service and keep the exam's records.
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PrefixConfig.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace {

using support::ReadFileBytes;
using support::WaitUntil;

constexpr DWORD kInstallTimeoutMs = 180000;
constexpr DWORD kUninstallTimeoutMs = 120000;
constexpr DWORD kStateTimeoutMs = 60000;
constexpr DWORD kReplyTimeoutMs = 20000;
constexpr const wchar_t* kServiceName = L"exam-server";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ExamServer";
// 2024010201,310104200508221083,李娜 of server/samples/roster.csv.
constexpr const char* kLoginRequest = "2024010201fg310104200508221083";

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Folder(int csidl) {
  char path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

// This program is 64-bit, like the server: its Program Files is the server's.
std::string InstallDir() { return Folder(CSIDL_PROGRAM_FILES) + "\\ExamServer"; }
std::string DataDir() { return Folder(CSIDL_COMMON_APPDATA) + "\\ExamServer"; }
std::string Uninstaller() { return InstallDir() + "\\Uninstall.exe"; }
std::string DataFile(const char* name) { return DataDir() + "\\" + name; }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool UninstallKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::optional<DWORD> RunInstaller(const std::string& arguments) {
  support::ChildProcess installer = support::ChildProcess::Start(RELEASE_SERVER_INSTALLER_PATH, arguments);
  if (!installer.Started()) {
    ADD_FAILURE() << "cannot start " << RELEASE_SERVER_INSTALLER_PATH << ": error " << installer.StartError();
    return std::nullopt;
  }
  std::optional<DWORD> code = installer.WaitForExit(kInstallTimeoutMs);
  if (!code) ADD_FAILURE() << "installer still running: " << installer.CommandLine();
  return code;
}

// The uninstaller hands over to a copy of itself in the temporary folder and
// returns at once, so its result is waited for.
::testing::AssertionResult SilentUninstall() {
  support::ChildProcess uninstaller = support::ChildProcess::Start(Uninstaller(), "/S");
  if (!uninstaller.Started()) return ::testing::AssertionFailure() << "cannot start " << Uninstaller();
  std::optional<DWORD> code = uninstaller.WaitForExit(kUninstallTimeoutMs);
  if (code != std::optional<DWORD>(0)) {
    return ::testing::AssertionFailure() << "uninstaller exit code " << (code ? *code : 0xFFFFFFFFu);
  }
  return WaitUntil([] { return !Exists(InstallDir()) && !UninstallKeyExists(); }, kUninstallTimeoutMs,
                   "install folder and uninstall entry gone", 100);
}

class UniqueServiceHandle {
 public:
  explicit UniqueServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  UniqueServiceHandle(const UniqueServiceHandle&) = delete;
  UniqueServiceHandle& operator=(const UniqueServiceHandle&) = delete;
  ~UniqueServiceHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  SC_HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

std::string Narrow(const wchar_t* text) {
  if (!text) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

struct ServiceConfig {
  DWORD startType = 0;
  std::string binaryPath;
  std::string account;
  std::vector<SC_ACTION_TYPE> failureActions;
};

std::optional<ServiceConfig> QueryConfig(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service, config, needed, &needed)) return std::nullopt;
  ServiceConfig result{config->dwStartType, Narrow(config->lpBinaryPathName), Narrow(config->lpServiceStartName), {}};
  needed = 0;
  QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
  std::vector<BYTE> failure(needed);
  if (needed > 0 && QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, failure.data(), needed, &needed)) {
    const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(failure.data());
    for (DWORD i = 0; i < actions->cActions; ++i) result.failureActions.push_back(actions->lpsaActions[i].Type);
  }
  return result;
}

::testing::AssertionResult WaitForRunning(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  const ::testing::AssertionResult settled = WaitUntil(
      [&] {
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed)) {
          return true;
        }
        return status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOPPED;
      },
      kStateTimeoutMs, "service running", 50);
  if (settled && status.dwCurrentState == SERVICE_RUNNING) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "service state " << status.dwCurrentState << ", exit code "
                                       << status.dwWin32ExitCode << ", service-specific "
                                       << status.dwServiceSpecificExitCode;
}

std::string LoginReply(std::uint16_t port, const std::string& request) {
  int error = 0;
  support::UniqueSocket socket = support::ConnectToLocalPort(port, &error);
  if (!socket) return "connect: error " + std::to_string(error);
  const DWORD timeoutMs = kReplyTimeoutMs;
  setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
  if (send(socket.Get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
    return "send: error " + std::to_string(WSAGetLastError());
  }
  char reply = 0;
  const int got = recv(socket.Get(), &reply, 1, 0);
  if (got != 1) return "recv " + std::to_string(got) + ": error " + std::to_string(WSAGetLastError());
  return std::string(1, reply);
}

// The files of the data folder whose names start with `prefix`.
std::vector<std::string> DataFilesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(DataDir(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(entry.path().string());
  }
  return found;
}

class ServerInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.Ok());
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(manager_) << "OpenSCManagerW: error " << GetLastError();
    // Each test starts from a server PC that never had the exam server.
    if (Exists(Uninstaller())) {
      ASSERT_TRUE(SilentUninstall());
    }
    std::error_code ignored;
    std::filesystem::remove_all(DataDir(), ignored);
    ASSERT_FALSE(Exists(InstallDir())) << InstallDir();
    ASSERT_FALSE(Exists(DataDir())) << DataDir();
    ASSERT_FALSE(ServiceExists());
  }
  void TearDown() override {
    if (manager_) CloseServiceHandle(manager_);
  }

  bool ServiceExists() const {
    UniqueServiceHandle service(OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS));
    return static_cast<bool>(service);
  }

  support::WinsockSession winsock_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServerInstaller, SilentInstallRunsTheServiceAndTheUninstallRemovesItButKeepsTheRecords) {
  const std::uint16_t port = support::ScriptedServer::ClosedPort();
  ASSERT_NE(port, 0);
  const std::string portText = std::to_string(port);
  // Bound to loopback for the test; a centre leaves /ADDRESS= out (0.0.0.0).
  ASSERT_EQ(RunInstaller("/S /ROSTER=" RELEASE_ROSTER_PATH " /PORT=" + portText + " /ADDRESS=127.0.0.1"),
            std::optional<DWORD>(0));

  // The very program this tree built, and the roster and settings in the data folder.
  EXPECT_EQ(ReadFileBytes(InstallDir() + "\\exam-server.exe"), ReadFileBytes(RELEASE_SERVER_PATH));
  EXPECT_TRUE(Exists(InstallDir() + "\\README.md"));
  EXPECT_TRUE(Exists(InstallDir() + "\\DEPLOYMENT.md"));
  EXPECT_EQ(ReadFileBytes(DataFile("roster.csv")), ReadFileBytes(RELEASE_ROSTER_PATH));
  const std::optional<std::string> settings = ReadFileBytes(DataFile("exam-server.conf"));
  ASSERT_TRUE(settings) << DataFile("exam-server.conf");
  EXPECT_NE(settings->find("\r\nroster = " + DataFile("roster.csv") + "\r\n"), std::string::npos) << *settings;
  EXPECT_NE(settings->find("\r\nlisten = 127.0.0.1:" + portText + "\r\n"), std::string::npos) << *settings;
  // No sitting is pinned: each gets its own files.
  EXPECT_EQ(settings->find("\nsession"), std::string::npos) << *settings;

  {
    UniqueServiceHandle service(OpenServiceW(manager_, kServiceName, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service) << "OpenServiceW: error " << GetLastError();
    const std::optional<ServiceConfig> config = QueryConfig(service.Get());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->binaryPath, "\"" + InstallDir() + "\\exam-server.exe\" --service --config \"" +
                                      DataFile("exam-server.conf") + "\"");
    EXPECT_EQ(config->account, "NT AUTHORITY\\LocalService");
    // Wine's service manager takes failure actions and keeps none; the
    // command that sets them is checked in the install log below.
    if (!config->failureActions.empty()) {
      EXPECT_EQ(config->failureActions,
                (std::vector<SC_ACTION_TYPE>{SC_ACTION_RESTART, SC_ACTION_RESTART, SC_ACTION_RESTART}));
    }

    ASSERT_TRUE(WaitForRunning(service.Get())) << ReadFileBytes(DataFile("exam-server-console.txt")).value_or("");
    EXPECT_EQ(LoginReply(port, kLoginRequest), "1")
        << ReadFileBytes(DataFile("exam-server-console.txt")).value_or("");
  }

  // The same installer again, as an upgrade between sittings: the service is
  // changed in place, runs the program again, and the earlier settings stay
  // beside the new ones.
  ASSERT_EQ(RunInstaller("/S /ROSTER=" RELEASE_ROSTER_PATH " /PORT=" + portText + " /ADDRESS=127.0.0.1"),
            std::optional<DWORD>(0));
  EXPECT_EQ(ReadFileBytes(DataFile("exam-server.conf.previous")), settings);
  {
    UniqueServiceHandle service(OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS));
    ASSERT_TRUE(service) << "OpenServiceW after the upgrade: error " << GetLastError();
    ASSERT_TRUE(WaitForRunning(service.Get())) << ReadFileBytes(DataFile("exam-server-console.txt")).value_or("");
    // The sitting goes on: the candidate is still the one logged in.
    EXPECT_EQ(LoginReply(port, kLoginRequest), "1");
  }

  // Wine's firewall and permission commands do nothing: what matters here is
  // that they were run, with these arguments; the installer logs each command
  // with its exit code.
  const std::optional<std::string> installLog = ReadFileBytes(DataFile("install.log"));
  ASSERT_TRUE(installLog);
  EXPECT_NE(installLog->find("netsh.exe\" advfirewall firewall add rule name=\"exam-server\" dir=in action=allow "
                             "protocol=TCP localport=" + portText + " -> "),
            std::string::npos)
      << *installLog;
  EXPECT_NE(installLog->find("sc.exe\" config exam-server binPath= "), std::string::npos) << *installLog;
  EXPECT_NE(installLog->find("sc.exe\" failure exam-server reset= 86400 "
                             "actions= restart/5000/restart/5000/restart/30000 -> 0"),
            std::string::npos)
      << *installLog;
  EXPECT_NE(installLog->find("icacls.exe\" \"" + DataDir() +
                             "\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "
                             "*S-1-5-19:(OI)(CI)M -> "),
            std::string::npos)
      << *installLog;

  ASSERT_TRUE(SilentUninstall());
  EXPECT_FALSE(ServiceExists());
  const std::optional<std::string> uninstallLog = ReadFileBytes(DataFile("install.log"));
  ASSERT_TRUE(uninstallLog);
  EXPECT_NE(uninstallLog->find("netsh.exe\" advfirewall firewall delete rule name=\"exam-server\" -> ",
                               installLog->size()),
            std::string::npos)
      << *uninstallLog;

  // The records stay: settings, roster, the sitting's audit log with the
  // login, and the attendance the service's stop wrote.
  EXPECT_TRUE(Exists(DataFile("exam-server.conf")));
  EXPECT_TRUE(Exists(DataFile("roster.csv")));
  // One sitting's files, or two when the test ran across noon.
  const auto anyHolds = [](const std::vector<std::string>& files, const std::string& text) {
    for (const std::string& file : files) {
      if (ReadFileBytes(file).value_or("").find(text) != std::string::npos) return true;
    }
    return false;
  };
  const std::vector<std::string> audit = DataFilesStartingWith("exam-audit-");
  EXPECT_TRUE(anyHolds(audit, ",2024010201,")) << audit.size() << " audit logs";
  const std::vector<std::string> attendance = DataFilesStartingWith("exam-attendance-");
  EXPECT_TRUE(anyHolds(attendance, "\r\n" + Utf8(u8"2024010201,李娜,已登录,"))) << attendance.size() << " files";
}

TEST_F(ServerInstaller, SettingsThatCannotWorkFailTheSilentInstallAndInstallNothing) {
  const std::string missing = std::string(RELEASE_OUTPUT_DIR) + "\\no-such-roster.csv";
  const std::string refused[] = {
      "/S",
      "/S /ROSTER=" + missing,
      "/S /ROSTER=" RELEASE_ROSTER_PATH " /PORT=0",
      "/S /ROSTER=" RELEASE_ROSTER_PATH " /PORT=65536",
      "/S /ROSTER=" RELEASE_ROSTER_PATH " /PORT=19730x",
      "/S /ROSTER=" RELEASE_ROSTER_PATH " /PORT=",
      // The server itself refuses what it could not listen on.
      "/S /ROSTER=" RELEASE_ROSTER_PATH " /ADDRESS=exam-server.local",
  };
  for (const std::string& arguments : refused) {
    SCOPED_TRACE(arguments);
    const std::optional<DWORD> code = RunInstaller(arguments);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2u);
    EXPECT_FALSE(Exists(InstallDir()));
    EXPECT_FALSE(Exists(DataDir()));
    EXPECT_FALSE(ServiceExists());
    EXPECT_FALSE(UninstallKeyExists());
  }
}

}  // namespace
