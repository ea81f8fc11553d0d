/*
 * Implements the bounded console queue. Post appends under the mutex, and the writer thread
 * started in the constructor swaps out the whole deque and writes it with the lock released. With
 * an event loop, wakePosted_ lets only the first Post of a batch post a WakeWriter; without a
 * loop, Post notifies directly. writing_ stays set while a swapped-out batch is being written, so
 * Drain also waits for lines no longer in the deque.
 */
#include "console/ConsoleQueue.h"

#include <boost/asio/post.hpp>

namespace exam {

ConsoleQueue::ConsoleQueue(std::FILE* out, std::optional<boost::asio::any_io_executor> loop, std::size_t capacity)
    : out_(out), loop_(std::move(loop)), capacity_(capacity), writer_([this] { WriteLoop(); }) {}

ConsoleQueue::~ConsoleQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The writer returns only when the deque is empty after stopping_ is set, so the join waits for
  // the remaining lines to be written.
  writer_.join();
}

void ConsoleQueue::Post(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    line += '\n';
    lines_.push_back(std::move(line));
    if (loop_) {
      // Each wake of the writer costs a switch of threads: one per turn.
      if (wakePosted_) return;
      wakePosted_ = true;
    }
  }
  if (loop_) {
    boost::asio::post(*loop_, [this] { WakeWriter(); });
  } else {
    changed_.notify_all();
  }
}

void ConsoleQueue::WakeWriter() {
  {
    const std::lock_guard lock(mutex_);
    wakePosted_ = false;
  }
  changed_.notify_all();
}

void ConsoleQueue::Drain() {
  // A wake may still wait in a loop that no longer runs.
  WakeWriter();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return lines_.empty() && !writing_; });
}

void ConsoleQueue::WriteLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !lines_.empty() || stopping_; });
    if (lines_.empty()) return;  // stopping, and everything is out
    std::deque<std::string> batch;
    batch.swap(lines_);
    std::size_t dropped = 0;
    // The dropped count is taken only when the batch is below capacity, that is when the queue was
    // not full at the swap. Otherwise it waits for a later, smaller batch.
    if (batch.size() < capacity_) std::swap(dropped, dropped_);  // the queue is draining
    writing_ = true;
    lock.unlock();
    for (const std::string& line : batch) std::fwrite(line.data(), 1, line.size(), out_);
    if (dropped > 0) {
      std::fprintf(out_, "WARNING %zu console lines dropped while the console was not taking output\n", dropped);
    }
    std::fflush(out_);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace exam
