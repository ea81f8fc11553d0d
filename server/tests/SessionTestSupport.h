#pragma once

// What the session's table tests share: a fixed clock reading and a listener
// that keeps every event it is told of.

#include <chrono>
#include <vector>

#include "core/SessionEvents.h"

namespace exam::session_test {

// A moment `offset` after a fixed start (2024-06-01 01:00 UTC on the wall).
inline Instant At(std::chrono::seconds offset) {
  using namespace std::chrono_literals;
  return {SteadyTime{} + 24h + offset, WallTime{} + std::chrono::seconds(1717203600) + offset};
}

class EventLog : public SessionListener {
 public:
  void OnSessionEvent(const SessionEvent& event) override { events.push_back(event); }
  std::vector<SessionEvent> events;
};

}  // namespace exam::session_test
