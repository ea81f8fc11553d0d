#pragma once

// The room plan: one row per workstation with its room, seat label, address
// (as the server sees the peer) and place in the room. Read like the roster,
// checked against it for `--check` and at start-up.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/FileProblem.h"
#include "core/Roster.h"

namespace exam {

struct PlanSeat {
  std::string room;     // UTF-8
  std::string seat;     // UTF-8, compared as text
  std::string address;  // IPv4 dotted quad or IPv6 text, as the listener reports the peer
  std::optional<int> row;     // from 1; without a place the seat is listed under the plan
  std::optional<int> column;
  int line = 0;
};

class RoomPlan {
 public:
  // Throws FileError (without a file).
  static RoomPlan Parse(std::string_view fileBytes);

  const std::vector<PlanSeat>& Seats() const { return seats_; }
  const std::vector<std::string>& Rooms() const { return rooms_; }  // in the order they first appear
  const PlanSeat* AtAddress(std::string_view address) const;
  const PlanSeat* Find(std::string_view room, std::string_view seat) const;
  bool HasRoom(std::string_view room) const;
  RosterEncoding Encoding() const { return encoding_; }
  // Unknown columns: the plan loads, the operator is told.
  const std::vector<FileWarning>& Warnings() const { return warnings_; }

 private:
  std::vector<PlanSeat> seats_;
  std::vector<std::string> rooms_;
  std::map<std::string, std::size_t, std::less<>> indexByAddress_;
  std::map<std::pair<std::string, std::string>, std::size_t> indexBySeat_;
  RosterEncoding encoding_ = RosterEncoding::Utf8;
  std::vector<FileWarning> warnings_;
};

// "第1考场 seat 12": how the audit log and the console name a seat.
std::string SeatText(std::string_view room, std::string_view seat);

// What `--check` says about the roster's seats and the plan beyond the
// errors that stop start-up: unknown columns, a roster seat missing from the
// plan, a plan seat nobody is assigned to; and a line per room. The
// warnings name no file: the caller knows which files it read.
struct SeatingCheck {
  std::vector<FileWarning> rosterWarnings;
  std::vector<FileWarning> planWarnings;
  std::vector<std::string> roomSummaries;
};
SeatingCheck CheckSeating(const Roster& roster, const RoomPlan* plan);

}  // namespace exam
