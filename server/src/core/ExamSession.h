#pragma once

// The one owner of the exam session's state: the roster, who holds which
// seat, throttling, attendance and the workstations seen. Plain code: no
// sockets, files or clocks. Adapters call it and subscribe to its events.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Attendance.h"
#include "core/AuditReplay.h"
#include "core/LoginJudge.h"
#include "core/Roster.h"
#include "core/Seating.h"
#include "core/SessionEvents.h"
#include "core/SessionSnapshot.h"

namespace exam {

struct SessionPolicy {
  LoginPolicy login{};
  // Open connections one address may hold; 0 for no limit.
  std::size_t maxConnectionsPerAddress = 0;
  // Seat policy and late entry; they act only with a room plan and a time.
  SeatingPolicy seating{};
};

struct LoginDecision {
  char reply = '0';
  bool hangUp = false;
  // The reply is "1" only once the audit line is durable: the caller must
  // report the outcome of that through LoginDurable before replying.
  bool awaitsDurability = false;
};

class ExamSession {
 public:
  ExamSession(const Roster& roster, SessionPolicy policy, std::string rosterPath, WallTime startTime);
  ExamSession(const ExamSession&) = delete;
  ExamSession& operator=(const ExamSession&) = delete;

  void Subscribe(SessionListener& listener) { listeners_.push_back(&listener); }

  // False when the address already holds its share of connections; the
  // caller closes the new one.
  bool OpenConnection(ConnectionId connection, std::string_view address, std::uint16_t port, Instant now);
  void CloseConnection(ConnectionId connection, Instant now);

  // One read's worth of bytes from a workstation. `canRecord` is false while
  // the audit log cannot make anything durable: a login that would be
  // accepted is refused then, before any line says it was accepted.
  LoginDecision Login(ConnectionId connection, std::string_view request, Instant now, bool canRecord = true);
  // The accepted login pending on this connection became durable (or never
  // will); returns the reply byte to send.
  char LoginDurable(ConnectionId connection, bool durable, Instant now);

  // An invigilator frees the login the candidate's connection holds, so the
  // candidate can log in at another workstation; the connection stays open.
  bool ReleaseLogin(std::string_view candidateNumber, std::string_view reason, std::string_view actor,
                    Instant now);
  // An invigilator's note on a candidate (one raised a hand after 信息有误,
  // which the client cannot tell); false when the candidate is unknown.
  bool AddNote(std::string_view candidateNumber, std::string_view text, std::string_view actor, Instant now);
  // An invigilator dismissed a board's alert, described by `what`.
  void RecordAlertDismissed(std::string_view what, std::string_view actor, Instant now);

  // Once a minute or so: reports the junk and throttled requests counted
  // instead of logged in the minute that has passed.
  void Tick(Instant now);
  // At stop: reports what is counted so far, whatever its minute.
  void ReportAllAggregated(Instant now);

  // Rooms and seats. Without a plan everything works as without rooms.
  // `source` names the file the plan came from, for its reload; the session
  // never opens it.
  void SetRoomPlan(RoomPlan plan, std::string source = {}) {
    seating_.SetPlan(std::move(plan));
    roomPlanSource_ = std::move(source);
  }
  const RoomPlan* GetRoomPlan() const { return seating_.Plan(); }
  const std::string& RoomPlanSource() const { return roomPlanSource_; }
  // From then on the seat is the candidate's; SeatTaken while someone
  // present holds it.
  MoveResult MoveCandidate(std::string_view candidateNumber, std::string_view room, std::string_view seat,
                           std::string_view reason, std::string_view actor, Instant now);
  // Lets a candidate refused as late log in; false when unknown.
  bool AdmitLateCandidate(std::string_view candidateNumber, std::string_view actor, Instant now);
  // For one room, or for the whole centre when `room` is empty: workstations
  // that close from then on have finished, not failed. False for a room not
  // in the plan.
  bool DeclareExamOver(std::string_view room, std::string_view actor, Instant now);
  // The plan read again from its source by an adapter: the new plan, or
  // why it did not load ("FILE:LINE: reason"), which changes nothing. The
  // returned text says why it was not taken (empty when it was).
  std::string ReloadRoomPlan(std::optional<RoomPlan> plan, std::string_view loadError, std::string_view actor,
                             Instant now);
  // Attendance, moves, admissions, notes and ends of the exam of earlier
  // runs of this session, from the lines of its audit files that count;
  // after SetRoomPlan.
  void Restore(const SessionReplay& replay);

  // A login accepted in an earlier run of this session (from its audit log).
  void RestoreAttendance(std::string_view candidateNumber, std::string_view address, WallTime time);

  SessionSnapshot Snapshot(Instant now) const;
  std::string AttendanceReport() const { return attendance_.Report(roster_); }
  std::string AttendanceCsv(const AuditMark& audit = {}) const { return attendance_.Csv(roster_, audit); }
  const Roster& GetRoster() const { return roster_; }

 private:
  struct OpenConnectionState {
    std::string address;
    std::uint16_t port = 0;
    std::string heldLogin;        // the candidate number whose login it holds
    std::string pendingCandidate; // accepted, awaiting durability
    WallTime pendingSince;
  };
  struct Workstation {
    std::size_t openConnections = 0;
    std::size_t connectionsHoldingALogin = 0;
    WallTime connectedSince;
    std::optional<WallTime> disconnectedAt;
    std::string candidateNumber;
    std::deque<SteadyTime> recentFailures;
    bool throttled = false;
  };
  struct CandidateRecord {
    std::size_t heldLogins = 0;  // connections holding the candidate's login
    std::string address;
    std::optional<WallTime> firstLogin;
    std::optional<WallTime> lastLogin;
    std::size_t failedAttempts = 0;
  };

  void Emit(const SessionEvent& event);
  SessionEvent EventFor(SessionEventKind kind, ConnectionId connection, Instant now) const;
  void HoldLogin(OpenConnectionState& state, const std::string& candidateNumber);
  void DropLogin(OpenConnectionState& state);
  void RecordFailure(std::string_view address, const Candidate* candidate, Instant now);
  bool AggregateNoise(std::string_view address, Instant now);
  void ReportAggregated(const std::string& address, std::size_t count, Instant now);

  const Roster& roster_;
  SessionPolicy policy_;
  std::string rosterPath_;
  WallTime startTime_;
  LoginJudge judge_;
  Seating seating_;
  std::string roomPlanSource_;
  Attendance attendance_;
  std::vector<SessionListener*> listeners_;
  std::unordered_map<ConnectionId, OpenConnectionState> connections_;
  std::map<std::string, Workstation, std::less<>> workstations_;
  std::map<std::string, CandidateRecord, std::less<>> candidates_;
  struct NoiseWindow {
    SteadyTime start;
    std::size_t logged = 0;
    std::size_t counted = 0;
  };
  std::map<std::string, NoiseWindow, std::less<>> noise_;
};

// A read that holds k >= 2 exact copies of one request (a double click while
// the server was busy) is that request once; otherwise 1 and the whole read.
struct FoldedRequest {
  std::string_view request;
  int copies = 1;
};
FoldedRequest FoldRepeatedRequest(std::string_view read);

}  // namespace exam
