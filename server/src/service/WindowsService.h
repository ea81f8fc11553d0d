#pragma once

// The Windows service glue: with --service the program is started by the
// service control manager, runs the server as the service's body, and
// stops it cleanly (attendance written) when the service is stopped.
// Elsewhere these do nothing.

#include <functional>
#include <string>

namespace exam {

// Called, from the service control manager's thread, when the service is
// asked to stop; the handler must only post the stop to the event loop.
void SetServiceStopHandler(std::function<void()> handler);

// Tells the service control manager that the service runs, once the server
// listens: until then it is starting, so that "running" means workstations
// can log in. Does nothing outside a service.
void ReportServiceRunning();

// Runs `body` as the service and returns its exit status; 1 with `error`
// set when the program was not started as a service.
int RunAsWindowsService(const std::function<int()>& body, std::string& error);

}  // namespace exam
