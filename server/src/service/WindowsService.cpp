/*
 * Connects the Windows service control manager to the server. RunAsWindowsService passes the body
 * to ServiceMain through a file-level pointer; ServiceMain registers the control handler, reports
 * starting, runs the body and reports stopped with its exit code. A stop or shutdown control
 * reports stop-pending and calls the stop handler under a mutex shared with SetServiceStopHandler,
 * and a stop that comes before any handler is set is remembered and acted on when one is set. Off
 * Windows only stubs remain.
 */
#include "service/WindowsService.h"

#include <mutex>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace exam {
namespace {

std::mutex stopMutex;
std::function<void()> stopHandler;
bool stopRequested = false;

}  // namespace

void SetServiceStopHandler(std::function<void()> handler) {
  const std::lock_guard lock(stopMutex);
  stopHandler = std::move(handler);
  // A stop that came before the server was ready still stops it.
  if (stopRequested && stopHandler) stopHandler();
}

#ifdef _WIN32

namespace {

wchar_t kServiceName[] = L"exam-server";
// Starting reads the roster and the audit log of the session so far; stopping
// closes connections, syncs the log and writes the attendance.
constexpr DWORD kPendingWaitHintMs = 30000;

void RequestStop() {
  const std::lock_guard lock(stopMutex);
  stopRequested = true;
  if (stopHandler) stopHandler();
}
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Set before the dispatcher starts and points at the caller's body, which must outlive the
// service.
const std::function<int()>* serviceBody = nullptr;

void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Stop and shutdown are accepted only while running; while starting or stopping, no controls
  // are.
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // A nonzero exit code is reported as a service-specific error carrying the body's own status.
  status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exitCode;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    // Closing connections, syncing the log and writing the attendance.
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, kPendingWaitHintMs);
    RequestStop();
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD argumentCount, wchar_t** arguments) {
  // The name it was installed under, which the operator chooses.
  statusHandle = RegisterServiceCtrlHandlerExW(argumentCount > 0 ? arguments[0] : kServiceName, OnServiceControl,
                                               nullptr);
  if (statusHandle == nullptr) return;
  ReportStatus(SERVICE_START_PENDING, NO_ERROR, kPendingWaitHintMs);
  const int exitCode = (*serviceBody)();
  ReportStatus(SERVICE_STOPPED, static_cast<DWORD>(exitCode));
}

}  // namespace

void ReportServiceRunning() {
  if (statusHandle != nullptr) ReportStatus(SERVICE_RUNNING);
}

int RunAsWindowsService(const std::function<int()>& body, std::string& error) {
  serviceBody = &body;
  const SERVICE_TABLE_ENTRYW table[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
  // StartServiceCtrlDispatcherW blocks until the service has stopped and runs ServiceMain on a
  // thread of its own, so the body's exit status reaches the manager through ReportStatus, not
  // through this return value.
  if (!StartServiceCtrlDispatcherW(table)) {
    error = GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                ? "--service is for the service control manager (see the guide's sc.exe lines)"
                : "cannot start as a service (error " + std::to_string(GetLastError()) + ")";
    return 1;
  }
  return 0;
}

#else

void ReportServiceRunning() {}

int RunAsWindowsService(const std::function<int()>&, std::string& error) {
  error = "--service is for Windows; on Linux use the systemd unit";
  return 1;
}

#endif

}  // namespace exam
