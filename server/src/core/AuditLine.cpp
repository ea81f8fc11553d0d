#include "core/AuditLine.h"

#include "core/TextEncoding.h"

namespace exam {
namespace {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CandidateNumberForLog(std::string_view raw) {
  std::string escaped = EscapeBytes(raw);
  if (!escaped.empty() && std::string_view("=+-@").find(escaped.front()) != std::string_view::npos) {
    escaped.insert(escaped.begin(), '\'');
  }
  return escaped;
}

std::string PeerForConsole(const AuditEntry& entry) {
  const bool isIpv6 = entry.peerAddress.find(':') != std::string::npos;
  const std::string host = isIpv6 ? "[" + entry.peerAddress + "]" : entry.peerAddress;
  return host + ":" + std::to_string(entry.peerPort);
}

}  // namespace

std::string FormatAuditCsvLine(const AuditEntry& entry) {
  std::string line;
  line += FormatIsoTimestamp(entry.time);
  line += ',' + CsvField(entry.peerAddress);
  line += ',' + (entry.peerPort != 0 ? std::to_string(entry.peerPort) : std::string());
  line += ',' + CsvField(CandidateNumberForLog(entry.candidateNumber));
  line += ',' + CsvField(EscapeControlCharacters(entry.name));
  line += ',' + entry.result + ',' + entry.reason;
  line += ',' + CsvField(EscapeControlCharacters(entry.detail));
  line += '\n';
  return line;
}

std::string FormatConsoleLine(const AuditEntry& entry) {
  std::string line = FormatReadableTime(entry.time) + "  " + PeerForConsole(entry) + "  ";
  if (entry.reason == ToString(LoginReason::SecondSeat) || entry.result == "revoked") {
    line.insert(0, "WARNING ");
  }
  line += entry.candidateNumber.empty() ? "-" : EscapeBytes(entry.candidateNumber);
  if (!entry.name.empty()) {
    line += ' ';
    line += EscapeControlCharacters(entry.name);
  }
  if (entry.Accepted()) {
    line += "  accepted";
  } else {
    line += "  " + entry.result + ": " + entry.reason;
  }
  if (!entry.detail.empty()) {
    line += " (" + EscapeControlCharacters(entry.detail) + ")";
  }
  return line;
}

std::optional<AuditEntry> AuditEntryFor(const SessionEvent& event) {
  AuditEntry entry{event.time, event.peerAddress, event.peerPort, event.candidateNumber, event.name, {}, {},
                   event.detail};
  switch (event.kind) {
    case SessionEventKind::LoginJudged:
      entry.result = event.accepted ? "accepted" : "rejected";
      entry.reason = ToString(event.reason);
      return entry;
    case SessionEventKind::LoginRevoked:
      entry.result = "revoked";
      entry.reason = "not durable";
      return entry;
    case SessionEventKind::SeatReleased:
      entry.result = "released";
      entry.reason = "seat released";
      return entry;
    case SessionEventKind::ConnectionOpened:
    case SessionEventKind::ConnectionRefused:
    case SessionEventKind::ConnectionClosed:
      break;
  }
  return std::nullopt;
}

}  // namespace exam
