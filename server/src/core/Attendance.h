#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/LocalTime.h"
#include "core/Durability.h"
#include "core/Roster.h"

namespace exam {

// Who logged in during this run: the first accepted login counts.
class Attendance {
 public:
  void Record(const Candidate& candidate, std::string_view address, WallTime time);
  bool HasLoggedIn(std::string_view candidateNumber) const;
  std::string Report(const Roster& roster) const;
  // The same as a spreadsheet file: UTF-8 with BOM, one row per candidate.
  // The audit log's last durable line, when given, ends the file: a signed
  // printout then pins the log as it stood.
  std::string Csv(const Roster& roster, const AuditMark& audit = {}) const;

 private:
  struct FirstLogin {
    std::string address;
    WallTime time;
  };

  std::map<std::string, FirstLogin, std::less<>> firstLogins_;
};

}  // namespace exam
