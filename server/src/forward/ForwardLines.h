#pragma once

// The lines the forwarder sends: read back from the session's files with
// the rules of the restart (core/AuditReplay: only lines that count, a
// failed file only up to its durable end), each with the exact bytes its
// digest covers, and written as the rows of a COPY in CSV. Reads what it is
// asked for and keeps nothing between calls, so that a long backlog costs
// disk reads, not memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AuditLine.h"
#include "core/AuditReplay.h"

namespace exam::forward {

// The session's audit files that exist, in order (audit/AuditHistory's
// SessionAuditFiles in the server); handed in, so that this folder needs
// nothing of the audit log's own.
using SessionFiles = std::function<std::vector<std::filesystem::path>()>;

struct ForwardLine {
  AuditEntry entry;
  std::string body;  // the line up to the comma before its digest: what the digest covers
  std::string time;  // as written, with the centre's UTC offset
};

struct LocalLines {
  std::vector<ForwardLine> lines;  // seq after+1, after+2, ... without a gap
  // The digest of the line numbered `after` (the session's name for 0);
  // nullopt when no line of that number counts.
  std::optional<std::string> digestAtAfter;
  std::string error;  // a file that could not be read, or lines that do not follow
};

// The typed lines that count with after < seq <= upTo, at most `limit`.
LocalLines ReadLocalLines(const SessionFiles& files, std::string_view sessionName, LineHasher hash,
                          std::uint64_t after, std::uint64_t upTo, std::size_t limit);

// The columns of exam.audit_line that a batch fills, in the order of
// CopyCsvRow; the centre's code comes from the role that logs in.
inline constexpr std::string_view kCopyColumns =
    "session, seq, time, peer_address, peer_port, candidate_number, name, result, reason, detail, "
    "workstation_room, workstation_seat, assigned_room, assigned_seat, target_room, target_seat, "
    "actor_address, revokes_seq, text, failed_file, failed_durable_seq, failed_durable_bytes, digest, body";

// One row of COPY ... (FORMAT csv), with its line end: texts quoted (an
// empty text is "", not NULL), absent numbers unquoted empty (NULL). A text
// that PostgreSQL cannot hold as UTF-8 text (bytes that are not UTF-8, a
// NUL) goes as the audit file writes it: \xHH, and a backslash as \\.
std::string CopyCsvRow(std::string_view session, const ForwardLine& line);

// `text` as PostgreSQL's text can hold it (see CopyCsvRow).
std::string StorableText(std::string_view text);

}  // namespace exam::forward
