#pragma once

// What the session's table tests share: a fixed clock reading, a listener
// that keeps every event it is told of, and the audit files those events
// make, read back as a restart reads them.

#include <chrono>
#include <string>
#include <vector>

#include "audit/Sha256.h"
#include "core/AuditLine.h"
#include "core/AuditReplay.h"
#include "core/SessionEvents.h"
#include "common/TextEncoding.h"

namespace exam::session_test {

// A moment `offset` after a fixed start (2024-06-01 01:00 UTC on the wall).
inline Instant At(std::chrono::seconds offset) {
  using namespace std::chrono_literals;
  return {SteadyTime{} + 24h + offset, WallTime{} + std::chrono::seconds(1717203600) + offset};
}

class EventLog : public SessionListener {
 public:
  void OnSessionEvent(const SessionEvent& event) override { events.push_back(event); }

  // The audit lines of the events, numbered and chained as the recorder
  // writes them, read back.
  SessionReplay Replay(std::string_view sessionName = "test") const {
    std::string file = std::string(kUtf8Bom) + std::string(kAuditCsvHeader);
    std::string digest(sessionName);
    std::uint64_t seq = 0;
    for (const SessionEvent& event : events) {
      auto entry = AuditEntryFor(event);
      if (!entry) continue;
      entry->seq = ++seq;
      const std::string body = FormatAuditCsvBody(*entry);
      digest = Sha256Hex(ChainInput(digest, body));
      file += body + "," + digest + "\n";
    }
    return ReplayAuditFiles(sessionName, {{"exam-audit-test.csv", file}}, Sha256Hex);
  }

  std::vector<SessionEvent> events;
};

}  // namespace exam::session_test
