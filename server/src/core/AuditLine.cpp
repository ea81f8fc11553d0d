/*
 * Turns session events into audit entries, and turns entries into and back from CSV lines and
 * console lines. Text fields are escaped (backslash, control bytes and bytes that are not UTF-8 as
 * \xHH, plus a leading quote before formula characters), so each entry stays on one line and
 * FromLog restores it exactly. A current line is the eight legacy columns, then seq, three
 * room/seat pairs, the actor, the revoked seq, free text, the failed-durability fields and finally
 * the digest. ParseAuditCsvLine reads either width, tolerating stray backslashes only in the
 * legacy one, and can return the body that ChainInput joins to the previous digest.
 */
#include "core/AuditLine.h"

#include <charconv>

#include "common/Csv.h"
#include "common/FileProblem.h"
#include "common/TextEncoding.h"

namespace exam {
namespace {

// A spreadsheet takes a cell starting with one of these as a formula; a
// leading quote marks text. Added for a quote too, so that reading back
// always drops exactly one.
bool NeedsTextMark(std::string_view escaped) {
  // For example, "-5" becomes "'-5", and "'x" becomes "''x", which reads back as "'x".
  return !escaped.empty() && std::string_view("=+-@'").find(escaped.front()) != std::string_view::npos;
}

std::string WithTextMark(std::string escaped) {
  if (NeedsTextMark(escaped)) escaped.insert(escaped.begin(), '\'');
  return escaped;
}

// Wire bytes: backslash and every byte outside printable ASCII as \xNN.
std::string CandidateNumberForLog(std::string_view raw) { return WithTextMark(EscapeBytes(raw)); }

// UTF-8 text: backslash doubled, control characters and bytes that are not
// UTF-8 as \xNN, so that a line stays one line and reads back exactly.
std::string TextForLog(std::string_view text) {
  // Backslashes are doubled before EscapeControlCharacters, which leaves them alone, so an input
  // "\x41" is logged as "\\x41" and does not read back as "A".
  std::string doubled;
  doubled.reserve(text.size());
  for (const char c : text) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  return WithTextMark(EscapeControlCharacters(doubled));
}

int HexValue(char c) {
  // Lower case is accepted on reading, although the writers emit upper case.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of both escapings above; nullopt for a stray backslash, which
// the older files (`lenient`) wrote as it was.
std::optional<std::string> FromLog(std::string_view logged, bool lenient) {
  // Exactly one leading quote, the text mark, is dropped.
  if (!logged.empty() && logged.front() == '\'') logged.remove_prefix(1);
  std::string text;
  text.reserve(logged.size());
  for (std::size_t i = 0; i < logged.size(); ++i) {
    if (logged[i] != '\\') {
      text += logged[i];
    } else if (i + 1 < logged.size() && logged[i + 1] == '\\') {
      text += '\\';
      ++i;
    } else if (i + 3 < logged.size() && logged[i + 1] == 'x' && HexValue(logged[i + 2]) >= 0 &&
               HexValue(logged[i + 3]) >= 0) {
      // For example, "\xE4" gives the byte 14*16+4 = 228 (0xE4).
      text += static_cast<char>(HexValue(logged[i + 2]) * 16 + HexValue(logged[i + 3]));
      i += 3;
    } else if (lenient) {
      // The lone backslash is kept as text, and the next character is read normally.
      text += '\\';
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// An absent number becomes an empty cell, which ParseNumberField turns back into nullopt.
std::string NumberField(std::optional<std::uint64_t> number) {
  return number ? std::to_string(*number) : std::string();
}

// There are three outcomes: an outer nullopt for a malformed cell, an inner nullopt for an empty
// cell, or the value. from_chars rejects signs and spaces, the end check rejects "12a", and values
// past the uint64 range return an error.
std::optional<std::optional<std::uint64_t>> ParseNumberField(std::string_view text) {
  if (text.empty()) return std::optional<std::uint64_t>{};
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return std::optional<std::uint64_t>{number};
}

std::string PeerForConsole(const AuditEntry& entry) {
  // Any colon marks IPv6, which is bracketed: "::1" with port 80 gives "[::1]:80".
  const bool isIpv6 = entry.peerAddress.find(':') != std::string::npos;
  const std::string host = isIpv6 ? "[" + entry.peerAddress + "]" : entry.peerAddress;
  return host + ":" + std::to_string(entry.peerPort);
}

std::string LegacyColumns(const AuditEntry& entry) {
  std::string line;
  line += FormatIsoTimestamp(entry.time);
  line += ',' + CsvField(TextForLog(entry.peerAddress));
  // Port 0 is written as an empty cell, and parsing gives 0 back through value_or.
  line += ',' + (entry.peerPort != 0 ? std::to_string(entry.peerPort) : std::string());
  line += ',' + CsvField(CandidateNumberForLog(entry.candidateNumber));
  line += ',' + CsvField(TextForLog(entry.name));
  // result and reason go in without CsvField or escaping.
  line += ',' + entry.result + ',' + entry.reason;
  line += ',' + CsvField(TextForLog(entry.detail));
  return line;
}

// One line's fields; nullopt for a broken quote or for more than one row
// (a bare CR outside quotes, which no writer of the log puts there).
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  CsvReader reader(line);
  try {
    auto row = reader.NextRow();
    if (!row || reader.NextRow()) return std::nullopt;
    return std::move(row->fields);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string FormatAuditCsvBody(const AuditEntry& entry) {
  std::string line = LegacyColumns(entry);
  // seq is column 8, right after the eight legacy columns 0–7.
  line += ',' + std::to_string(entry.seq);
  // The pairs fill columns 9–14: workstation, then assigned, then target, room before seat in
  // each, matching the indices ParseAuditCsvLine reads.
  for (const SeatKey* seat : {&entry.workstationSeat, &entry.assignedSeat, &entry.targetSeat}) {
    line += ',' + CsvField(TextForLog(seat->room));
    line += ',' + CsvField(TextForLog(seat->seat));
  }
  line += ',' + CsvField(TextForLog(entry.actorAddress));
  line += ',' + NumberField(entry.revokesSeq);
  line += ',' + CsvField(TextForLog(entry.text));
  line += ',' + CsvField(TextForLog(entry.failedFile));
  line += ',' + NumberField(entry.failedDurableSeq);
  line += ',' + NumberField(entry.failedDurableBytes);
  return line;
}

// For example, previous digest "ab" and body "x,y" give "ab\nx,y".
std::string ChainInput(std::string_view previousDigest, std::string_view body) {
  std::string input;
  input.reserve(previousDigest.size() + 1 + body.size());
  input += previousDigest;
  input += '\n';
  input += body;
  return input;
}

std::string FormatAuditCsvLine(const AuditEntry& entry) {
  // The digest becomes the last column, index 21 in a current line.
  return FormatAuditCsvBody(entry) + ',' + entry.digest + '\n';
}

std::string FormatLegacyAuditCsvLine(const AuditEntry& entry) { return LegacyColumns(entry) + '\n'; }

std::optional<AuditEntry> ParseAuditCsvLine(std::string_view line, std::size_t columns, std::string* body) {
  // A BOM may precede the first line of a file.
  if (line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto fields = SplitCsvLine(line);
  // The field count chooses the format. A count other than the one the caller expects is rejected.
  if (!fields || fields->size() != columns) return std::nullopt;
  const std::vector<std::string>& f = *fields;
  const auto time = ParseIsoTimestamp(f[0]);
  if (!time) return std::nullopt;
  AuditEntry entry;
  entry.time = *time;
  const auto port = ParseNumberField(f[2]);
  // Ports above 65535 are rejected before the narrowing to uint16_t.
  if (!port || (*port && **port > 65535)) return std::nullopt;
  entry.peerPort = static_cast<std::uint16_t>(port->value_or(0));
  entry.result = f[5];
  entry.reason = f[6];
  std::vector<std::pair<std::string*, std::size_t>> texts = {
      {&entry.peerAddress, 1}, {&entry.candidateNumber, 3}, {&entry.name, 4}, {&entry.detail, 7}};
  if (columns == kAuditColumns) {
    const auto seq = ParseNumberField(f[8]);
    const auto revokes = ParseNumberField(f[16]);
    const auto durableSeq = ParseNumberField(f[19]);
    const auto durableBytes = ParseNumberField(f[20]);
    // seq must hold a number. The other three number cells may be empty.
    if (!seq || !*seq || !revokes || !durableSeq || !durableBytes) return std::nullopt;
    entry.seq = **seq;
    entry.revokesSeq = *revokes;
    entry.failedDurableSeq = *durableSeq;
    entry.failedDurableBytes = *durableBytes;
    entry.digest = f[21];
    texts.insert(texts.end(), {{&entry.workstationSeat.room, 9},
                               {&entry.workstationSeat.seat, 10},
                               {&entry.assignedSeat.room, 11},
                               {&entry.assignedSeat.seat, 12},
                               {&entry.targetSeat.room, 13},
                               {&entry.targetSeat.seat, 14},
                               {&entry.actorAddress, 15},
                               {&entry.text, 17},
                               {&entry.failedFile, 18}});
    // The body is everything before the last comma. This equals what FormatAuditCsvBody produced
    // when the digest holds no comma.
    if (body != nullptr) *body = std::string(line.substr(0, line.rfind(',')));
  }
  for (const auto& [field, column] : texts) {
    // Legacy lines are read leniently, and current ones strictly.
    auto text = FromLog(f[column], columns == kLegacyAuditColumns);
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }
  return entry;
}

std::string FormatConsoleLine(const AuditEntry& entry) {
  // Gives, for example, "<time>  [::1]:80  123 name  accepted".
  std::string line = FormatReadableTime(entry.time) + "  " + PeerForConsole(entry) + "  ";
  // These reasons and results mark seat conflicts, revoked logins and a kept room plan, so the
  // line gets a WARNING prefix.
  if (entry.reason == ToString(LoginReason::HeldElsewhere) || entry.result == audit_result::kRevoked ||
      entry.reason == ToString(LoginReason::WrongSeat) || entry.reason == ToString(LoginReason::UnplannedWorkstation) ||
      entry.result == audit_result::kKept) {
    line.insert(0, "WARNING ");
  }
  // "-" stands for a missing candidate number.
  line += entry.candidateNumber.empty() ? "-" : EscapeBytes(entry.candidateNumber);
  if (!entry.name.empty()) {
    line += ' ';
    line += EscapeControlCharacters(entry.name);
  }
  if (entry.Accepted()) {
    line += "  accepted";
    // A reason other than the plain "accepted" is appended after a comma.
    if (entry.reason != "accepted") line += ", " + entry.reason;
  } else {
    line += "  " + entry.result + ": " + entry.reason;
  }
  if (!entry.detail.empty()) {
    line += " (" + EscapeControlCharacters(entry.detail) + ")";
  }
  return line;
}

std::optional<AuditEntry> AuditEntryFor(const SessionEvent& event) {
  // An aggregated event gets no line of its own.
  if (event.aggregated) return std::nullopt;
  AuditEntry entry;
  entry.time = event.time;
  // The address column names the workstation, or the invigilator who acted.
  entry.peerAddress = event.workstationAddress.empty() ? event.actorAddress : event.workstationAddress;
  entry.peerPort = event.workstationPort;
  entry.candidateNumber = event.candidateNumber;
  entry.name = event.name;
  entry.detail = event.detail;
  entry.workstationSeat = event.workstationSeat;
  entry.assignedSeat = event.assignedSeat;
  entry.targetSeat = event.targetSeat;
  entry.actorAddress = event.actorAddress;
  entry.text = event.text;
  switch (event.kind) {
    case SessionEventKind::LoginJudged:
      entry.result = event.accepted ? audit_result::kAccepted : audit_result::kRejected;
      entry.reason = ToString(event.reason);
      return entry;
    case SessionEventKind::LoginRevoked:
      entry.result = audit_result::kRevoked;
      entry.reason = "not durable";
      return entry;
    case SessionEventKind::LoginReleased:
      entry.result = audit_result::kReleased;
      entry.reason = "seat released";
      return entry;
    case SessionEventKind::NoteAdded:
      entry.result = audit_result::kNoted;
      entry.reason = "note";
      return entry;
    case SessionEventKind::AlertDismissed:
      entry.result = audit_result::kDismissed;
      entry.reason = "alert dismissed";
      return entry;
    case SessionEventKind::LinesAggregated:
      // The summary of aggregated lines is recorded with the rejected result.
      entry.result = audit_result::kRejected;
      entry.reason = "aggregated";
      return entry;
    case SessionEventKind::CandidateMoved:
      entry.result = audit_result::kMoved;
      entry.reason = "seat moved";
      return entry;
    case SessionEventKind::LateEntryAdmitted:
      entry.result = audit_result::kAdmitted;
      entry.reason = "late entry admitted";
      return entry;
    case SessionEventKind::ExamOver:
      entry.result = audit_result::kEnded;
      entry.reason = "exam over";
      return entry;
    case SessionEventKind::PlanReloaded:
      entry.result = audit_result::kReloaded;
      entry.reason = "room plan reloaded";
      return entry;
    case SessionEventKind::PlanReloadFailed:
      entry.result = audit_result::kKept;
      entry.reason = "room plan not reloaded";
      return entry;
    case SessionEventKind::LoginHeld:  // its line is the LoginJudged one
    case SessionEventKind::ConnectionOpened:
    case SessionEventKind::ConnectionRefused:
    case SessionEventKind::ConnectionClosed:
      // Connection events and held logins yield no audit entry. ConsolePrinter reports refused
      // connections itself.
      break;
  }
  return std::nullopt;
}


}  // namespace exam
