#pragma once

// The audit log's line for each session event, and the console's: pure
// formatting and parsing, shared by the audit file, the console, the restart
// and --replay. Every value that code reads back has a column of its own;
// `detail` is for people only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/LocalTime.h"
#include "core/SessionEvents.h"

namespace exam {

// The first eight columns are those of the files written before the typed
// columns existed, in the same order; the rest follow. `digest` is last.
inline constexpr std::string_view kAuditCsvHeader =
    "time,peer_address,peer_port,candidate_number,name,result,reason,detail,"
    "seq,workstation_room,workstation_seat,assigned_room,assigned_seat,target_room,target_seat,"
    "actor_address,revokes_seq,text,failed_file,failed_durable_seq,failed_durable_bytes,digest\n";
inline constexpr std::string_view kLegacyAuditCsvHeader =
    "time,peer_address,peer_port,candidate_number,name,result,reason,detail\n";
inline constexpr std::size_t kAuditColumns = 22;
inline constexpr std::size_t kLegacyAuditColumns = 8;

// The words of the result column; with the reason words (LoginReason and
// those below) a contract with everyone who reads the files.
namespace audit_result {
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kRevoked = "revoked";
inline constexpr std::string_view kReleased = "released";
inline constexpr std::string_view kNoted = "noted";
inline constexpr std::string_view kDismissed = "dismissed";
inline constexpr std::string_view kMoved = "moved";
inline constexpr std::string_view kAdmitted = "admitted";
inline constexpr std::string_view kEnded = "ended";
inline constexpr std::string_view kReloaded = "reloaded";
inline constexpr std::string_view kKept = "kept";
inline constexpr std::string_view kContinued = "continued";
}  // namespace audit_result

struct AuditEntry {
  WallTime time;
  std::string peerAddress;
  std::uint16_t peerPort = 0;
  std::string candidateNumber;  // raw bytes as typed
  std::string name;             // UTF-8, empty when the candidate is unknown
  std::string result;           // one of audit_result
  std::string reason;           // one word or phrase, listed in the README
  std::string detail;           // for people
  std::uint64_t seq = 0;        // the line's number in the session, from 1
  SeatKey workstationSeat;
  SeatKey assignedSeat;
  SeatKey targetSeat;
  std::string actorAddress;
  std::optional<std::uint64_t> revokesSeq;
  std::string text;
  // The first line after a failed sync: the failed file and how much of it counts.
  std::string failedFile;
  std::optional<std::uint64_t> failedDurableSeq;
  std::optional<std::uint64_t> failedDurableBytes;
  std::string digest;  // lower-case hex SHA-256 of the chain, see ChainInput

  bool Accepted() const { return result == audit_result::kAccepted; }
};

// The audit line for a session event; nullopt for events the log does not keep.
std::optional<AuditEntry> AuditEntryFor(const SessionEvent& event);

// Every column but the digest, as written, without the comma before the
// digest and without the line end: what the chain covers.
std::string FormatAuditCsvBody(const AuditEntry& entry);

// What is hashed for a line's digest: the previous line's digest (the
// session's name for the first line of a chain), a line feed, the body.
std::string ChainInput(std::string_view previousDigest, std::string_view body);

// The whole line: body, comma, digest, "\n".
std::string FormatAuditCsvLine(const AuditEntry& entry);

// A line of the files written before the typed columns, as they were written
// (for tests of the restart of such a session).
std::string FormatLegacyAuditCsvLine(const AuditEntry& entry);

// The same for the console, without the line end.
std::string FormatConsoleLine(const AuditEntry& entry);

// The fields of one line of either header, every text unescaped; nullopt
// for a line that is not one. `body` receives what the digest covers.
// Eight-column lines are read leniently, as their texts were escaped less.
std::optional<AuditEntry> ParseAuditCsvLine(std::string_view line, std::size_t columns = kAuditColumns,
                                             std::string* body = nullptr);

}  // namespace exam
