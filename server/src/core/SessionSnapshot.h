#pragma once

// The whole session as a board shows it, copied out so that the reader needs
// nothing else and may keep it while the session moves on.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/LocalTime.h"
#include "core/RoomSnapshot.h"

namespace exam {

enum class CandidateStatus { Absent, Present, Left };
enum class WorkstationState { Connected, LoggedIn, Throttled, Disconnected };

std::string_view ToString(CandidateStatus status);
std::string_view ToString(WorkstationState state);

struct CandidateView {
  std::string candidateNumber;
  std::string name;
  std::string maskedIdCardNumber;  // all but the last four characters replaced by '*'
  CandidateStatus status = CandidateStatus::Absent;
  std::string address;             // where the candidate is (or was last) logged in
  std::optional<WallTime> firstLogin;
  std::optional<WallTime> lastLogin;
  std::size_t failedAttempts = 0;
  std::string room;  // the assigned seat, moves included; empty when none
  std::string seat;
  bool refusedAsLate = false;  // refused as late and not admitted yet
  bool admitted = false;       // admitted late by an invigilator
};

struct WorkstationView {
  std::string address;
  WorkstationState state = WorkstationState::Connected;
  std::size_t openConnections = 0;
  WallTime connectedSince;
  std::optional<WallTime> disconnectedAt;
  std::string candidateNumber;  // logged in (or last logged in) from here
  std::size_t failuresLastMinute = 0;
  std::string seat;  // the room plan's seat here, e.g. "第1考场 seat 12"; empty when in no plan
};

struct SessionSnapshot {
  std::string rosterPath;
  WallTime startTime;
  std::size_t expected = 0;
  std::size_t present = 0;  // hold a seat now
  std::size_t attended = 0; // logged in at any time this session
  std::size_t absent = 0;   // never logged in
  std::size_t workstationsConnected = 0;
  std::vector<CandidateView> candidates;      // roster order
  std::vector<WorkstationView> workstations;  // by address
  bool hasRoomPlan = false;
  std::vector<RoomView> rooms;                       // plan order
  std::vector<std::string> unplannedWorkstations;    // addresses in no plan, with a plan
  std::vector<SeatingAction> seatingActions;         // oldest first
};

}  // namespace exam
