#pragma once

// What the exam session tells its adapters (audit log, console, board) about
// each change. Listeners are called synchronously, in subscription order,
// on the thread that changed the session; they must not call back into it.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/LocalTime.h"
#include "core/LoginJudge.h"
#include "core/SeatKey.h"

namespace exam {

// The session owns no clock: every call says when it happens (io/Clock.h).
struct Instant {
  SteadyTime steady;
  WallTime wall;
};

enum class SessionEventKind {
  ConnectionOpened,
  ConnectionRefused,  // over the per-address cap
  ConnectionClosed,
  LoginJudged,        // accepted or rejected, see reason
  LoginRevoked,       // an accepted login whose audit line never became durable
  LoginHeld,          // an accepted login became durable; its connection holds the login now
  LoginReleased,      // a held login freed by an invigilator while the connection stays
  NoteAdded,          // an invigilator's note on a candidate
  AlertDismissed,     // an invigilator dismissed a board's alert
  LinesAggregated,    // junk or throttled requests from one address, counted instead of logged
  // Rooms and seats.
  CandidateMoved,     // to another seat, which is the candidate's from then on
  LateEntryAdmitted,  // a candidate refused as late may log in
  ExamOver,           // for one room (detail "room NAME") or the whole centre
  PlanReloaded,       // the room plan was read again; detail says what it holds
  PlanReloadFailed,   // the new plan was refused and the old one kept; detail says why
};

struct SessionEvent {
  SessionEventKind kind = SessionEventKind::LoginJudged;
  WallTime time;
  ConnectionId connection = 0;
  // The workstation's connection: of a login, a connection, a released login.
  std::string workstationAddress;
  std::uint16_t workstationPort = 0;
  std::string candidateNumber;  // raw bytes as typed; empty when there was none
  std::string name;             // UTF-8, empty when the candidate is unknown
  bool accepted = false;
  LoginReason reason = LoginReason::Malformed;
  std::string detail;  // for people; nothing reads it back
  // Logins: the plan's seat at the workstation and the candidate's own.
  SeatKey workstationSeat;
  SeatKey assignedSeat;
  // A move's new seat; the room of an exam over (empty: the whole centre).
  SeatKey targetSeat;
  // Invigilators' actions: the address of the browser that acted.
  std::string actorAddress;
  // An invigilator's own words: a note, or the reason of a move or a release.
  std::string text;
  // A late refusal: the time after which a first login needs admission (HH:MM).
  std::string lateEntryUntil;
  int copies = 1;  // identical requests that arrived in one read and were judged once
  // Counted into a later LinesAggregated event instead of a line of its own.
  bool aggregated = false;
};

class SessionListener {
 public:
  virtual void OnSessionEvent(const SessionEvent& event) = 0;

 protected:
  ~SessionListener() = default;
};

}  // namespace exam
