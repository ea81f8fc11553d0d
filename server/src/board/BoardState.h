#pragma once

// What the invigilators' board shows: the session's rows as its snapshot has
// them, plus what only the board keeps: the log of recent events, the alerts
// standing until an invigilator dismisses them, and the notes. No sockets,
// files or clocks. Every change stamps what it touches with a new revision,
// so a viewer needs to remember only the last revision it was sent.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/SessionEvents.h"
#include "board/BoardRooms.h"
#include "core/SessionSnapshot.h"

namespace exam {

using BoardRevision = std::uint64_t;

enum class BoardEventKind {
  Login,
  Refused,
  HeldElsewhere,  // refused: another workstation holds the login
  Throttled,
  Disconnected,
  Revoked,
  Release,
  Note,
  Dismissed,
  // Rooms and seats
  Late,
  WrongSeat,
  Moved,
  Admitted,
  ExamOver,
  PlanReloaded,
};

std::string_view ToString(BoardEventKind kind);

struct BoardNote {
  WallTime time;
  std::string text;
  std::string actor;
};

struct BoardCandidate {
  CandidateView view;
  std::vector<BoardNote> notes;
  BoardRevision revision = 0;
};

struct BoardWorkstation {
  WorkstationView view;
  BoardRevision revision = 0;
};

struct BoardEvent {
  std::uint64_t id = 0;
  WallTime time;
  BoardEventKind kind = BoardEventKind::Login;
  std::string address;          // the workstation, or the invigilator for a note
  std::string candidateNumber;  // escaped for display
  std::string text;             // an invigilator's words, a refusal's reason, a message of the server's
  std::string actor;            // the invigilator who acted
  SeatKey workstationSeat;      // the plan's seat at the workstation
  SeatKey assignedSeat;         // the candidate's own seat (a move's old one)
  SeatKey targetSeat;           // a move's new seat; the room of an exam over
  std::string lateEntryUntil;   // a late refusal: HH:MM
  bool alert = false;
  bool dismissed = false;
  std::size_t repeats = 1;  // an alert raised again before it was dismissed
  BoardRevision revision = 0;
};

struct BoardCounts {
  std::string rosterPath;
  WallTime startTime;
  std::size_t expected = 0;
  std::size_t present = 0;
  std::size_t absent = 0;
  std::size_t left = 0;  // logged in this session, no seat now
  std::size_t workstationsConnected = 0;
};

class BoardState {
 public:
  static constexpr std::size_t kKeptEvents = 200;

  BoardState(SessionSnapshot snapshot, WallTime takenAt);

  // The session's rows now; those that differ from before get a new revision.
  void ApplySnapshot(SessionSnapshot snapshot, WallTime takenAt);
  // A change of the session: an entry in the log, an alert, a note.
  void OnSessionEvent(const SessionEvent& event);
  // False when no alert with this id stands; else it stops standing and
  // `description` says what it was, for the audit log.
  bool DismissAlert(std::uint64_t alertId, std::string& description);

  bool IsStandingAlert(std::uint64_t alertId) const;
  bool HasCandidate(std::string_view candidateNumber) const;
  bool AnyThrottled() const;

  BoardRevision Revision() const { return revision_; }
  const BoardCounts& Counts() const { return counts_; }
  const std::vector<BoardCandidate>& Candidates() const { return candidates_; }  // roster order
  const std::map<std::string, BoardWorkstation, std::less<>>& Workstations() const { return workstations_; }
  // The recent events, oldest first; alerts stay until dismissed.
  const std::deque<BoardEvent>& Events() const { return events_; }
  // The rooms, when there is a room plan; RoomsRevision says when they last changed.
  const BoardRooms& Rooms() const { return rooms_; }
  BoardRevision RoomsRevision() const { return roomsRevision_; }

 private:
  BoardCandidate* FindCandidate(std::string_view candidateNumber);
  std::string ShownCandidateNumber(std::string_view typed) const;
  BoardEvent* FindEvent(std::uint64_t id);
  BoardEvent& AddEvent(BoardEventKind kind, WallTime time, std::string_view address,
                       std::string_view candidateNumber, std::string text);
  // The alert raised or raised again; nullptr when nothing changed.
  BoardEvent* RaiseAlert(BoardEventKind kind, WallTime time, std::string_view address,
                         std::string_view candidateNumber, std::string text, bool countsAsRepeat = true);
  void TrimEvents();

  BoardCounts counts_;
  std::vector<BoardCandidate> candidates_;
  std::unordered_map<std::string, std::size_t> indexByNumber_;
  std::map<std::string, BoardWorkstation, std::less<>> workstations_;
  // The last kKeptEvents events plus the standing alerts older than those.
  std::deque<BoardEvent> events_;
  // One standing alert per kind and workstation: a repeat counts on it.
  std::map<std::pair<BoardEventKind, std::string>, std::uint64_t> standingAlertIds_;
  std::uint64_t nextEventId_ = 1;
  BoardRevision revision_ = 0;
  BoardRooms rooms_;
  BoardRevision roomsRevision_ = 0;
};

}  // namespace exam
