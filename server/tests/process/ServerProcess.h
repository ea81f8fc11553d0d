#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestClient.h"

namespace exam::testing {

// The real exam-server binary, its stdout and stderr collected as it runs.
class ServerProcess {
 public:
  // `wrapper` runs the server, e.g. {"strace", "-f", ..., "--"}. The binary
  // is EXAM_SERVER_BINARY from the environment if set (to run the tests
  // against another build), else the one built here.
  explicit ServerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port from the first line, "listening on 127.0.0.1:PORT"; 0 if it did not come.
  std::uint16_t WaitForPort(std::chrono::milliseconds timeout = 10s);
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  std::string Output() const;

  // Stops reading the server's output, as a console with a selection does:
  // once the pipe is full, every write to it blocks.
  void PauseOutput();
  void ResumeOutput();

  void Signal(int signalNumber);
  pid_t Pid() const { return pid; }
  // The exit status, 128 + N for signal N, or nullopt on timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);

 private:
  void CollectOutput();

  pid_t pid = -1;
  UniqueFd output;
  std::thread collector;
  mutable std::mutex mutex;
  std::condition_variable outputChanged;
  std::string collected;
  bool outputClosed = false;
  bool outputPaused = false;
  std::optional<int> exitStatus;
};

}  // namespace exam::testing
