/*
 * Runs the server binary as a child process, optionally behind a wrapper command, with its stdout
 * and stderr both written into one pipe. A collector thread reads that pipe into `collected` under
 * `mutex` and notifies `outputChanged`. WaitForPort, WaitForOutput and WaitForExit all wait on
 * that condition, and the pipe closing is the sign that the server has gone. PauseOutput stops the
 * reads until ResumeOutput. The destructor kills a server that is still running, resumes reading
 * and joins the thread.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <stdexcept>

extern char** environ;

namespace exam::testing {

std::string ServerBinary() {
  const char* chosen = std::getenv("EXAM_SERVER_BINARY");
  // A non-empty EXAM_SERVER_BINARY in the environment overrides the compiled-in path.
  return chosen != nullptr && *chosen != '\0' ? chosen : EXAM_SERVER_BINARY;
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper) {
  int pipeEnds[2];
  // Close-on-exec keeps the read end out of the child; the dup2 actions give the child descriptors
  // 1 and 2 without the flag.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  output = UniqueFd(pipeEnds[0]);
  // The parent's write end closes when the constructor ends, so end of file arrives once the child
  // and anything that inherited its output have exited.
  const UniqueFd childEnd(pipeEnds[1]);

  // Wrapper words come first, so argv[0] is the wrapper when one is given; posix_spawnp looks it
  // up in PATH.
  std::vector<std::string> argvStrings = wrapper;
  argvStrings.push_back(ServerBinary());
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childEnd.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childEnd.Get(), STDERR_FILENO);
  const int spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    throw std::runtime_error(std::string("spawn exam-server: ") + std::strerror(spawnError));
  }
  // Started last, so nothing after it can throw while the thread runs.
  collector = std::thread([this] { CollectOutput(); });
}

ServerProcess::~ServerProcess() {
  // A zero timeout only checks whether the pipe has already closed.
  if (!WaitForExit(0ms)) {
    Signal(SIGKILL);
    WaitForExit(10s);
  }
  // A paused collector would never see end of file, and join would then wait forever.
  ResumeOutput();
  if (collector.joinable()) collector.join();
}

void ServerProcess::CollectOutput() {
  char buffer[4096];
  while (true) {
    {
      std::unique_lock lock(mutex);
      // The lock is released before read, so waiters are not held up while the read blocks.
      outputChanged.wait(lock, [this] { return !outputPaused; });
    }
    const ssize_t received = ::read(output.Get(), buffer, sizeof buffer);
    if (received < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex);
    // End of file or a read error ends collection for good.
    if (received <= 0) {
      outputClosed = true;
      outputChanged.notify_all();
      return;
    }
    collected.append(buffer, static_cast<std::size_t>(received));
    outputChanged.notify_all();
  }
}

std::uint16_t ServerProcess::WaitForPort(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  outputChanged.wait_for(lock, timeout, [this] { return outputClosed || collected.find('\n') != std::string::npos; });
  const std::string_view prefix = "listening on 127.0.0.1:";
  const auto lineEnd = collected.find('\n');
  if (lineEnd == std::string::npos || !collected.starts_with(prefix)) {
    return 0;
  }
  return static_cast<std::uint16_t>(std::stoi(collected.substr(prefix.size(), lineEnd - prefix.size())));
}

bool ServerProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // Stops early when the pipe closes, and then returns false unless the text had already arrived.
  return outputChanged.wait_for(lock, timeout, [&] {
    return outputClosed || collected.find(text) != std::string::npos;
  }) && collected.find(text) != std::string::npos;
}

std::string ServerProcess::Output() const {
  std::lock_guard lock(mutex);
  return collected;
}

// A wrapper that forks (strace) is not the server: the signal goes to the
// wrapper's children as well, the way a terminal signals its foreground group.
void ServerProcess::Signal(int signalNumber) {
  // On Linux this file lists the direct children of the main thread; if it cannot be read, only
  // pid is signalled.
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child = 0; children >> child;) ::kill(child, signalNumber);
  ::kill(pid, signalNumber);
}

void ServerProcess::PauseOutput() {
  std::lock_guard lock(mutex);
  outputPaused = true;
}

void ServerProcess::ResumeOutput() {
  {
    std::lock_guard lock(mutex);
    outputPaused = false;
  }
  outputChanged.notify_all();
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // The status is cached because a pid can be reaped only once.
  if (exitStatus) return exitStatus;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    // The pipe closes when the server exits; that is the wake-up.
    std::unique_lock lock(mutex);
    if (!outputChanged.wait_until(lock, deadline, [this] { return outputClosed; })) {
      return std::nullopt;
    }
  }
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      // A normal exit gives its code, and a signal gives 128 plus its number, so SIGKILL gives
      // 137.
      exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus;
    }
    // If waitpid fails or the deadline passes, the result is nullopt.
    if (reaped < 0 || std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    // Output is closed, so the process is already on its way out.
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace exam::testing
