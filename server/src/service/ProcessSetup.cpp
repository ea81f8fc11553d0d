/*
 * Readies the process for a long run: on POSIX it ignores signals that would end it and raises the
 * open-file soft limit, on Windows it sets UTF-8 console output.
 */
#include "service/ProcessSetup.h"

#include <csignal>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace exam {

void PrepareProcess() {
#ifdef _WIN32
  // Names are UTF-8 throughout.
  SetConsoleOutputCP(CP_UTF8);
#else
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the limit then fails with EFBIG, which the audit log handles.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  // The soft limit goes up to the hard limit, the most an unprivileged process may ask for; when
  // they are already equal nothing changes.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

StopSignals::StopSignals(boost::asio::io_context& io, std::function<void(int signalNumber)> onStop)
    : signals_(io, SIGINT, SIGTERM) {
#ifdef SIGBREAK
  signals_.add(SIGBREAK);
#endif
  // One async_wait, so only the first signal calls onStop; Cancel ends the wait with an error,
  // which skips the call.
  signals_.async_wait([onStop = std::move(onStop)](boost::system::error_code error, int signalNumber) {
    if (!error) onStop(signalNumber);
  });
}

void StopSignals::Cancel() {
  boost::system::error_code ignored;
  signals_.cancel(ignored);
}

}  // namespace exam
