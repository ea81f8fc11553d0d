#pragma once

// What the operating system does to a server left running all day, and the
// ways it is asked to stop.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <functional>

namespace exam {

// A closed terminal or SSH session (SIGHUP), a closed console pipe
// (SIGPIPE) or a full file-size limit (SIGXFSZ) must not end the exam;
// every workstation holds a descriptor for the whole exam.
void PrepareProcess();

// Calls onStop once, on the loop, for Ctrl+C, SIGTERM or Ctrl+Break.
class StopSignals {
 public:
  StopSignals(boost::asio::io_context& io, std::function<void(int signalNumber)> onStop);
  void Cancel();

 private:
  boost::asio::signal_set signals_;
};

}  // namespace exam
