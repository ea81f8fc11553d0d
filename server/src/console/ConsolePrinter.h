#pragma once

// The session's events as readable console lines, through the queue.

#include <map>
#include <string>

#include "console/ConsoleQueue.h"
#include "core/SessionEvents.h"

namespace exam {

class ConsolePrinter : public SessionListener {
 public:
  // `capOption` names the option that sets the per-address connection cap.
  ConsolePrinter(ConsoleQueue& queue, std::size_t connectionCap, std::string capOption)
      : queue_(queue), connectionCap_(connectionCap), capOption_(std::move(capOption)) {}

  void OnSessionEvent(const SessionEvent& event) override;

 private:
  ConsoleQueue& queue_;
  std::size_t connectionCap_;
  std::string capOption_;
  // When each address last had its refused connections reported, and how
  // many were refused since.
  struct CapReport {
    WallTime at;
    std::size_t since = 0;
  };
  std::map<std::string, CapReport, std::less<>> capReports_;
};

}  // namespace exam
