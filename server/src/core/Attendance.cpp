/*
 * Keeps each candidate's first accepted login and sets the roster against it, as console text and
 * as a spreadsheet. Record stores the address and time only for a candidate number not yet in the
 * map. Report and Csv both walk the roster in its own order and look each number up in that map,
 * so a number that logged in but is not on the roster appears in neither.
 */
#include "core/Attendance.h"

#include "common/Csv.h"
#include "common/TextEncoding.h"

namespace exam {

void Attendance::Record(const Candidate& candidate, std::string_view address, WallTime time) {
  if (!HasLoggedIn(candidate.candidateNumber)) {
    firstLogins_.emplace(candidate.candidateNumber, FirstLogin{std::string(address), time});
  }
}

bool Attendance::HasLoggedIn(std::string_view candidateNumber) const {
  return firstLogins_.find(candidateNumber) != firstLogins_.end();
}

std::string Attendance::Report(const Roster& roster) const {
  std::string present;
  std::string absent;
  std::size_t presentCount = 0;
  for (const Candidate& candidate : roster.Candidates()) {
    const std::string who = candidate.candidateNumber + "  " + EscapeControlCharacters(candidate.name);
    const auto found = firstLogins_.find(candidate.candidateNumber);
    if (found == firstLogins_.end()) {
      absent += "  " + who + "\n";
    } else {
      ++presentCount;
      present += "  " + who + "  " + FormatReadableTime(found->second.time) + "  " + found->second.address + "\n";
    }
  }
  const std::size_t total = roster.Candidates().size();
  std::string report = "attendance: " + std::to_string(presentCount) + " of " + std::to_string(total) +
                       " candidates logged in\n";
  report += "logged in (" + std::to_string(presentCount) + "):\n" + present;
  // presentCount counts only roster candidates, so it never exceeds total and the subtraction
  // cannot wrap.
  report += "not logged in (" + std::to_string(total - presentCount) + "):\n" + absent;
  return report;
}

std::string Attendance::Csv(const Roster& roster, const AuditMark& audit) const {
  // The BOM comes first so a spreadsheet opens the file as UTF-8. Every row ends in CRLF.
  std::string csv(kUtf8Bom);
  csv += CsvRowText({"准考证号", "姓名", "出勤", "首次登录时间", "工作站地址"}) + "\r\n";
  for (const Candidate& candidate : roster.Candidates()) {
    const std::string name = EscapeControlCharacters(candidate.name);
    const auto found = firstLogins_.find(candidate.candidateNumber);
    if (found == firstLogins_.end()) {
      csv += CsvRowText({candidate.candidateNumber, name, "缺考", "", ""});
    } else {
      csv += CsvRowText({candidate.candidateNumber, name, "已登录", FormatReadableTime(found->second.time),
                         found->second.address});
    }
    csv += "\r\n";
  }
  // An empty digest means no audit mark was given. The mark row follows a blank line and is padded
  // to the same five columns.
  if (!audit.digest.empty()) {
    csv += "\r\n" +
           CsvRowText({"审计日志", "截至第 " + std::to_string(audit.seq) + " 行", "摘要 " + audit.digest, "", ""}) +
           "\r\n";
  }
  return csv;
}

}  // namespace exam
