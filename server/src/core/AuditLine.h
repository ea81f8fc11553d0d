#pragma once

// The audit log's line for each session event, and the console's: pure
// formatting, shared by the audit file, the console and the restart rebuild.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The fields of one line as FormatAuditCsvLine wrote it (candidate number
// and name still escaped); nullopt for the header or a line that is not one.
std::optional<AuditEntry> ParseAuditCsvLine(std::string_view line);

// A candidate number as the roster holds it, from the log's escaped column.
std::string CandidateNumberFromLog(std::string_view logged);

// A login that counts for attendance, read back from the audit log.
struct LoggedLogin {
  std::string candidateNumber;
  std::string address;
  WallTime time;
};

// The accepted logins of a session's audit files, given in the order they
// were written, without those that a later line says were never synced.
std::vector<LoggedLogin> DurableLoginsFromAuditLines(const std::vector<std::string>& lines);

}  // namespace exam
