#pragma once

// The session's events as readable console lines, through the queue.

#include "console/ConsoleQueue.h"
#include "core/SessionEvents.h"

namespace exam {

class ConsolePrinter : public SessionListener {
 public:
  explicit ConsolePrinter(ConsoleQueue& queue) : queue_(queue) {}

  void OnSessionEvent(const SessionEvent& event) override;

 private:
  ConsoleQueue& queue_;
};

}  // namespace exam
