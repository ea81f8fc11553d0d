#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

enum class RosterEncoding { Utf8, Utf8WithBom, Gbk };

std::string_view ToString(RosterEncoding encoding);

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

// Line 0 means the file as a whole.
class RosterError : public std::runtime_error {
 public:
  RosterError(int line, const std::string& reason);

  int Line() const { return line_; }
  const std::string& Reason() const { return reason_; }

 private:
  int line_;
  std::string reason_;
};

class Roster {
 public:
  // Throws RosterError.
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
