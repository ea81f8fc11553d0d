#include "core/AuditLine.h"

#include <cstdlib>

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
  if (entry.reason == ToString(LoginReason::SecondSeat) || entry.result == "revoked" ||
      entry.reason == ToString(LoginReason::WrongSeat) || entry.reason == ToString(LoginReason::UnplannedWorkstation) ||
      entry.result == "kept") {
    line.insert(0, "WARNING ");
  }
  line += entry.candidateNumber.empty() ? "-" : EscapeBytes(entry.candidateNumber);
  if (!entry.name.empty()) {
    line += ' ';
    line += EscapeControlCharacters(entry.name);
  }
  if (entry.Accepted()) {
    line += "  accepted";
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
  if (event.aggregated) return std::nullopt;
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
    case SessionEventKind::NoteAdded:
      entry.result = "noted";
      entry.reason = "note";
      return entry;
    case SessionEventKind::AlertDismissed:
      entry.result = "dismissed";
      entry.reason = "alert dismissed";
      return entry;
    case SessionEventKind::LinesAggregated:
      entry.result = "rejected";
      entry.reason = "aggregated";
      return entry;
    case SessionEventKind::CandidateMoved:
      entry.result = "moved";
      entry.reason = "seat moved";
      return entry;
    case SessionEventKind::LateEntryAdmitted:
      entry.result = "admitted";
      entry.reason = "late entry admitted";
      return entry;
    case SessionEventKind::ExamEnded:
      entry.result = "ended";
      entry.reason = "exam over";
      return entry;
    case SessionEventKind::PlanReloaded:
      entry.result = "reloaded";
      entry.reason = "room plan reloaded";
      return entry;
    case SessionEventKind::PlanReloadFailed:
      entry.result = "kept";
      entry.reason = "room plan not reloaded";
      return entry;
    case SessionEventKind::SeatTaken:  // its line is the LoginJudged one
    case SessionEventKind::ConnectionOpened:
    case SessionEventKind::ConnectionRefused:
    case SessionEventKind::ConnectionClosed:
      break;
  }
  return std::nullopt;
}

namespace {

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

constexpr std::string_view kRevokedDetailStart = "login of ";

}  // namespace

// Undoes CandidateNumberForLog for what a roster can hold (printable ASCII).
std::string CandidateNumberFromLog(std::string_view logged) {
  if (logged.size() > 1 && logged.front() == '\'' && std::string_view("=+-@").find(logged[1]) != std::string_view::npos) {
    logged.remove_prefix(1);
  }
  std::string number;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    if (logged[i] == '\\' && i + 1 < logged.size() && logged[i + 1] == '\\') ++i;
    number += logged[i];
  }
  return number;
}

std::optional<AuditEntry> ParseAuditCsvLine(std::string_view line) {
  if (line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto fields = SplitCsvLine(line);
  if (!fields || fields->size() != 8) return std::nullopt;
  const auto time = ParseIsoTimestamp((*fields)[0]);
  if (!time) return std::nullopt;
  AuditEntry entry;
  entry.time = *time;
  entry.peerAddress = (*fields)[1];
  entry.peerPort = static_cast<std::uint16_t>(std::atoi((*fields)[2].c_str()));
  entry.candidateNumber = (*fields)[3];
  entry.name = (*fields)[4];
  entry.result = (*fields)[5];
  entry.reason = (*fields)[6];
  entry.detail = (*fields)[7];
  return entry;
}

std::vector<LoggedLogin> DurableLoginsFromAuditLines(const std::vector<std::string>& lines) {
  std::vector<LoggedLogin> logins;
  for (const std::string& line : lines) {
    const auto entry = ParseAuditCsvLine(line);
    if (!entry) continue;
    if (entry->result == "accepted") {
      logins.push_back({CandidateNumberFromLog(entry->candidateNumber), entry->peerAddress, entry->time});
    } else if (entry->result == "revoked" && entry->detail.starts_with(kRevokedDetailStart)) {
      const auto held = ParseIsoTimestamp(std::string_view(entry->detail).substr(kRevokedDetailStart.size(), 29));
      const std::string number = CandidateNumberFromLog(entry->candidateNumber);
      std::erase_if(logins, [&](const LoggedLogin& login) {
        return held && login.time == *held && login.candidateNumber == number;
      });
    }
  }
  return logins;
}

}  // namespace exam
