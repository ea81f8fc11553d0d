#pragma once

// The audit log's line for each session event, and the console's: pure
// formatting, shared by the audit file, the console and the restart rebuild.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/LocalTime.h"
#include "core/SessionEvents.h"

namespace exam {

inline constexpr std::string_view kAuditCsvHeader =
    "time,peer_address,peer_port,candidate_number,name,result,reason,detail\n";

struct AuditEntry {
  WallTime time;
  std::string peerAddress;
  std::uint16_t peerPort = 0;
  std::string candidateNumber;  // raw bytes off the wire
  std::string name;             // UTF-8, empty when the candidate is unknown
  std::string result;  // accepted, rejected, revoked, released
  std::string reason;  // one word or phrase, listed in the README
  std::string detail;

  bool Accepted() const { return result == "accepted"; }
};

// The audit line for a session event; nullopt for events the log does not keep.
std::optional<AuditEntry> AuditEntryFor(const SessionEvent& event);

// One line, ending in "\n"; wire bytes are escaped so the line stays one
// line and cannot smuggle a formula into a spreadsheet.
std::string FormatAuditCsvLine(const AuditEntry& entry);

// The same for the console, without the line end.
std::string FormatConsoleLine(const AuditEntry& entry);

}  // namespace exam
