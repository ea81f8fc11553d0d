#pragma once

// Reads a session's audit files back as the restart, --replay and the
// crash tests need them: the lines that count, in order, and every problem
// found on the way. Pure: the files' bytes are handed in, the hash too.
//
// What counts: whole lines (a last line without its line end is torn) of a
// known header; in the typed format numbered without repeats, and, where a
// file's sync failed, only up to the durable end that the first line of the
// next file records. Lines of the older eight-column format are read as
// they were written (see LegacyAuditLines.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/AuditLine.h"
#include "core/RoomPlan.h"

namespace exam {

struct AuditFileText {
  std::string name;  // as it is to be reported, e.g. the file's name
  std::string bytes;
};

// Lower-case hex SHA-256 of the bytes.
using LineHasher = std::string (*)(std::string_view bytes);

struct ReplayedLine {
  AuditEntry entry;
  bool legacy = false;  // from an eight-column file: no seq, no chain
  std::size_t file = 0;
  std::size_t lineNumber = 0;  // 1 is the header
  std::uint64_t endOffset = 0;  // just after the line's line end
};

struct ReplayProblem {
  std::string file;
  std::size_t line = 0;  // 0: the file as a whole
  std::string text;
};

struct ReplayedFile {
  std::string name;
  bool legacy = false;
  bool knownHeader = false;
  std::uint64_t size = 0;
  std::uint64_t wholeBytes = 0;  // up to the end of the last whole line
};

struct SessionReplay {
  std::vector<ReplayedLine> lines;  // the lines that count, in the order written
  std::vector<ReplayProblem> problems;
  std::vector<ReplayedFile> files;
  std::uint64_t lastSeq = 0;
  std::string lastDigest;  // the session's name while no typed line counts

  bool Consistent() const { return problems.empty(); }
};

// "FILE:LINE: text" (or "FILE: text" for the file as a whole).
std::string ProblemText(const ReplayProblem& problem);

SessionReplay ReplayAuditFiles(std::string_view sessionName, const std::vector<AuditFileText>& files,
                               LineHasher hash);

// A login that counts for attendance.
struct LoggedLogin {
  std::string candidateNumber;
  std::string address;
  WallTime time;
  SeatKey workstationSeat;
};

// The accepted logins of the lines that count, without those that a later
// line revokes.
std::vector<LoggedLogin> DurableLogins(const SessionReplay& replay);

}  // namespace exam
