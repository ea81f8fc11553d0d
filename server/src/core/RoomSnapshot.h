#pragma once

// The rooms as a board shows them: each planned seat with what an
// invigilator walking to it would find, the room's counts, and what
// invigilators did (moves, admissions, notes, exam over).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/LocalTime.h"
#include "core/SeatKey.h"

namespace exam {

enum class SeatState {
  Unassigned,        // nobody assigned (a spare seat)
  NotConnected,      // assigned, the workstation is not connected
  AtLoginWindow,     // connected, nobody logged in there
  LoggedIn,          // the assigned candidate is logged in here
  WrongSeat,         // someone assigned elsewhere (or nowhere) is logged in here
  Throttled,         // too many failures from this workstation
  WorkstationDown,   // the candidate logged in here and the workstation has gone since
  Finished,          // the workstation went after the exam was over for the room
};

std::string_view ToString(SeatState state);

enum class SeatPolicy { Warn, Refuse };

struct SeatView {
  std::string seat;
  std::string address;
  std::optional<int> row;
  std::optional<int> column;
  SeatState state = SeatState::Unassigned;
  std::string candidateNumber;  // assigned here (moves included)
  std::string name;
  std::string occupantNumber;   // logged in here though assigned elsewhere
  std::string occupantName;
  SeatKey occupantAssignedSeat;        // where the occupant belongs, empty when nowhere
  SeatKey candidateLoggedInAt;         // the assigned candidate's seat elsewhere, when planned
  std::string candidateLoggedInAddress;  // the address the assigned candidate logged in from elsewhere
  std::optional<WallTime> since;     // down or finished since
  std::optional<WallTime> firstLogin;
  bool refusedAsLate = false;  // the assigned candidate waits to be admitted
};

struct RoomView {
  std::string name;
  std::optional<WallTime> examOverAt;
  std::size_t seats = 0;
  std::size_t assigned = 0;
  std::size_t present = 0;      // assigned candidates holding a seat now
  std::size_t absent = 0;       // assigned candidates who never logged in
  std::size_t wrongSeats = 0;
  std::size_t down = 0;
  std::size_t finished = 0;
  std::vector<SeatView> seatViews;  // plan order
};

enum class SeatingActionKind { Moved, Admitted, Note, ExamOver };

std::string_view ToString(SeatingActionKind kind);

// What invigilators did, for the room's record.
struct SeatingAction {
  WallTime time;
  SeatingActionKind kind = SeatingActionKind::Note;
  std::string candidateNumber;  // empty for exam over
  std::string room;             // the room it concerns; empty: the whole centre
  std::string text;  // a note; a move's reason
  std::string actor;
  SeatKey from;  // a move's old seat, empty when the candidate had none
  SeatKey to;    // a move's new seat
};

}  // namespace exam
