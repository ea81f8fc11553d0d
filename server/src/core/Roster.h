#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileProblem.h"
#include "common/TextEncoding.h"

namespace exam {

struct Candidate {
  std::string candidateNumber;  // ASCII, compared byte for byte
  std::string idCardNumber;     // ASCII
  std::string name;             // UTF-8
  int line = 0;
  // The seat assigned in the roster's room and seat columns; empty when the
  // roster has none. UTF-8, compared as text.
  std::string room;
  std::string seat;
};

class Roster {
 public:
  // Throws FileError (without a file; line 0 for the file as a whole).
  static Roster Parse(std::string_view fileBytes);

  const Candidate* Find(std::string_view candidateNumber) const;
  const std::vector<Candidate>& Candidates() const { return candidates_; }
  RosterEncoding Encoding() const { return encoding_; }
  // Header cells after the first three that are neither room nor seat.
  const std::vector<std::string>& IgnoredColumns() const { return ignoredColumns_; }
  int HeaderLine() const { return headerLine_; }  // 0 without a header

 private:
  std::vector<Candidate> candidates_;
  std::map<std::string, std::size_t, std::less<>> indexByNumber_;
  RosterEncoding encoding_ = RosterEncoding::Utf8;
  std::vector<std::string> ignoredColumns_;
  int headerLine_ = 0;
};

}  // namespace exam
