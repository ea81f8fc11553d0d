#pragma once

#include <compare>
#include <string>

namespace exam {

// A desk in a room, as the plan and the roster name it; both empty for none.
struct SeatKey {
  std::string room;
  std::string seat;

  bool Empty() const { return room.empty() && seat.empty(); }
  bool operator==(const SeatKey&) const = default;
  auto operator<=>(const SeatKey&) const = default;
};

}  // namespace exam
