#pragma once

// Console output off the event loop. A console can block its writer for as
// long as someone holds a selection in a Windows console, presses Ctrl+S in
// a terminal or reads a pipe slowly; replies must never wait on that. Lines
// go into a bounded queue that a thread of its own writes out; when the
// queue is full lines are dropped and counted, and the count is printed once
// the queue has drained. With a loop given, the lines posted during one turn
// of it wake the writer once, after the turn, not once a line.

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

namespace exam {

class ConsoleQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit ConsoleQueue(std::FILE* out, std::optional<boost::asio::any_io_executor> loop = std::nullopt,
                        std::size_t capacity = kDefaultCapacity);
  // Writes what is queued, then stops the writer.
  ~ConsoleQueue();
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  // Never blocks on the console. The line gets its line end here.
  void Post(std::string line);
  // Waits until every line queued so far is written (at stop, off the loop's duty).
  void Drain();

 private:
  void WriteLoop();
  void WakeWriter();

  std::FILE* out_;
  const std::optional<boost::asio::any_io_executor> loop_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
  bool writing_ = false;
  bool wakePosted_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace exam
