#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace exam {

using ConnectionId = std::uint64_t;

// Which open connections hold which candidate's login: a candidate logs in
// from one workstation at a time. A connection holds at most one login and
// gives it up when it closes. (A seat is a desk in a room: core/Seating.h.)
class HeldLogins {
 public:
  // The address of another workstation holding the candidate's login.
  std::optional<std::string> HolderOtherThan(std::string_view candidateNumber, std::string_view address) const;

  void Hold(std::string_view candidateNumber, ConnectionId connection, std::string_view address);
  void Release(ConnectionId connection);

 private:
  struct HeldLogin {
    std::string candidateNumber;
    std::string address;
  };

  std::unordered_map<ConnectionId, HeldLogin> loginByConnection_;
  std::map<std::string, std::set<ConnectionId>, std::less<>> connectionsByCandidate_;
};

}  // namespace exam
