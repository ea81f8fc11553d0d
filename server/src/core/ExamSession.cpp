/*
 * ExamSession keeps the state of open connections, of workstations by address and of candidates,
 * and turns each change into a SessionEvent sent to every listener. A login runs Login, where the
 * judge and the seating decide and an accepted login waits as pending, then LoginDurable once the
 * audit line is durable, which either holds the login and records attendance or revokes it.
 * HoldLogin and DropLogin keep the per-candidate and per-workstation counts of held logins, and
 * Snapshot derives every status from those counts. Malformed and throttled requests are logged
 * only a few per address and minute; the rest are counted and reported by AggregateNoise, Tick or
 * ReportAllAggregated.
 */
#include "core/ExamSession.h"

#include <algorithm>

namespace exam {
namespace {

// Failures older than this are trimmed when a new one arrives and left out of the snapshot's
// count.
constexpr auto kFailureWindow = std::chrono::minutes(1);
constexpr std::size_t kIdCardCharactersShown = 4;
// Junk and throttled requests logged one by one per address and minute;
// the rest are counted and reported as one line.
constexpr std::size_t kNoisyLinesLoggedPerMinute = 5;
constexpr auto kNoiseWindow = std::chrono::minutes(1);

// An 18-character number shows 14 stars and its last four characters; four or fewer show only
// stars.
std::string MaskIdCardNumber(std::string_view number) {
  if (number.size() <= kIdCardCharactersShown) return std::string(number.size(), '*');
  return std::string(number.size() - kIdCardCharactersShown, '*') +
         std::string(number.substr(number.size() - kIdCardCharactersShown));
}

}  // namespace

std::string_view ToString(CandidateStatus status) {
  switch (status) {
    case CandidateStatus::Absent:
      return "absent";
    case CandidateStatus::Present:
      return "present";
    case CandidateStatus::Left:
      return "left";
  }
  // Reached only by a value outside the enum's listed cases.
  return "unknown";
}

std::string_view ToString(WorkstationState state) {
  switch (state) {
    case WorkstationState::Connected:
      return "connected";
    case WorkstationState::LoggedIn:
      return "logged-in";
    case WorkstationState::Throttled:
      return "throttled";
    case WorkstationState::Disconnected:
      return "disconnected";
  }
  return "unknown";
}

// Tries unit lengths from 4 to half the read, only those that divide its size, and returns the
// first whose copies fill the read and contain "fg": "1fg21fg2" gives "1fg2" with 2 copies.
// Anything else comes back whole with 1 copy. The result views into read, which must outlive it.
FoldedRequest FoldRepeatedRequest(std::string_view read) {
  // The shortest unit that repeats to fill the read; a request needs at
  // least one character on each side of "fg".
  for (std::size_t unit = 4; unit * 2 <= read.size(); ++unit) {
    if (read.size() % unit != 0) continue;
    const std::string_view candidate = read.substr(0, unit);
    bool repeats = true;
    for (std::size_t at = unit; repeats && at < read.size(); at += unit) {
      repeats = read.substr(at, unit) == candidate;
    }
    if (repeats && candidate.find("fg") != std::string_view::npos) {
      return {candidate, static_cast<int>(read.size() / unit)};
    }
  }
  return {read, 1};
}

ExamSession::ExamSession(const Roster& roster, SessionPolicy policy, std::string rosterPath, WallTime startTime)
    : roster_(roster),
      policy_(policy),
      rosterPath_(std::move(rosterPath)),
      startTime_(startTime),
      judge_(roster, policy.login),
      seating_(roster, policy.seating) {}

void ExamSession::Emit(const SessionEvent& event) {
  for (SessionListener* listener : listeners_) listener->OnSessionEvent(event);
}

SessionEvent ExamSession::EventFor(SessionEventKind kind, ConnectionId connection, Instant now) const {
  SessionEvent event;
  event.kind = kind;
  event.time = now.wall;
  event.connection = connection;
  if (const auto found = connections_.find(connection); found != connections_.end()) {
    event.workstationAddress = found->second.address;
    event.workstationPort = found->second.port;
  }
  return event;
}

// The workstation entry is created before the limit is checked, so a refused address still shows
// in the snapshot. A limit of 0 means no limit.
bool ExamSession::OpenConnection(ConnectionId connection, std::string_view address, std::uint16_t port,
                                 Instant now) {
  auto workstation = workstations_.find(address);
  if (workstation == workstations_.end()) {
    workstation = workstations_.emplace(std::string(address), Workstation{}).first;
  }
  Workstation& state = workstation->second;
  if (policy_.maxConnectionsPerAddress != 0 && state.openConnections >= policy_.maxConnectionsPerAddress) {
    SessionEvent event = EventFor(SessionEventKind::ConnectionRefused, connection, now);
    // The refused connection is not in connections_, so EventFor cannot fill in its address and
    // port.
    event.workstationAddress = std::string(address);
    event.workstationPort = port;
    event.detail = std::to_string(state.openConnections) + " connections open";
    Emit(event);
    return false;
  }
  // Only the first open connection of an address restarts connectedSince and clears the
  // disconnection time.
  if (state.openConnections++ == 0) {
    state.connectedSince = now.wall;
    state.disconnectedAt.reset();
  }
  connections_.emplace(connection, OpenConnectionState{std::string(address), port, {}, {}, {}});
  Emit(EventFor(SessionEventKind::ConnectionOpened, connection, now));
  return true;
}

// The event is built before the connection is erased so that it still carries the address and
// port.
void ExamSession::CloseConnection(ConnectionId connection, Instant now) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  const SessionEvent event = EventFor(SessionEventKind::ConnectionClosed, connection, now);
  DropLogin(found->second);
  judge_.ConnectionClosed(connection);
  Workstation& workstation = workstations_.at(found->second.address);
  if (--workstation.openConnections == 0) workstation.disconnectedAt = now.wall;
  connections_.erase(found);
  Emit(event);
}

// Holding the same candidate again changes nothing, so no count is raised twice. The workstation's
// candidateNumber is not cleared by DropLogin, so it names the last candidate held there.
void ExamSession::HoldLogin(OpenConnectionState& state, const std::string& candidateNumber) {
  if (state.heldLogin == candidateNumber) return;
  DropLogin(state);
  state.heldLogin = candidateNumber;
  ++candidates_[candidateNumber].heldLogins;
  Workstation& workstation = workstations_.at(state.address);
  ++workstation.connectionsHoldingALogin;
  workstation.candidateNumber = candidateNumber;
}

// Every count raised by HoldLogin is lowered here once; the heldLogin string is what keeps the two
// paired.
void ExamSession::DropLogin(OpenConnectionState& state) {
  if (state.heldLogin.empty()) return;
  --candidates_.at(state.heldLogin).heldLogins;
  --workstations_.at(state.address).connectionsHoldingALogin;
  state.heldLogin.clear();
}

// Only a known candidate gets a failed attempt counted; the address's failure is counted either
// way.
void ExamSession::RecordFailure(std::string_view address, const Candidate* candidate, Instant now) {
  auto& failures = workstations_.at(std::string(address)).recentFailures;
  failures.push_back(now.steady);
  while (!failures.empty() && now.steady - failures.front() >= kFailureWindow) failures.pop_front();
  if (candidate != nullptr) ++candidates_[candidate->candidateNumber].failedAttempts;
}

// Order: fold full-width digits, fold repeated copies, judge, count failures, judge the seat,
// check that a line can be recorded, mark the login pending, emit. An unknown connection yields a
// default decision and no event.
LoginDecision ExamSession::Login(ConnectionId connection, std::string_view request, Instant now, bool canRecord) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return {};
  OpenConnectionState& state = found->second;
  // A read over the limit is judged as it came: folded, a double click or
  // full-width digits could shrink it under the limit and let it in.
  const bool overLimit = request.size() > kMaxRequestBytes;
  const std::string halfWidth = overLimit ? std::string(request) : FoldFullWidth(request);
  const FoldedRequest folded = overLimit ? FoldedRequest{halfWidth} : FoldRepeatedRequest(halfWidth);
  const LoginOutcome outcome = judge_.Handle(connection, state.address, folded.request, now.steady);

  // Only an unknown candidate or a wrong ID card number counts as a failed attempt.
  if (outcome.reason == LoginReason::UnknownCandidate || outcome.reason == LoginReason::WrongIdCardNumber) {
    RecordFailure(state.address, outcome.candidate, now);
  }
  LoginDecision decision;
  decision.hangUp = overLimit;
  SeatVerdict seatVerdict;
  if (outcome.Accepted()) {
    const auto record = candidates_.find(outcome.candidate->candidateNumber);
    // firstLogin is set only by a durable login or a restored one, so a login still pending does
    // not count as before.
    const bool loggedInBefore = record != candidates_.end() && record->second.firstLogin.has_value();
    seatVerdict = seating_.Judge(*outcome.candidate, state.address, loggedInBefore, now.wall);
    // With no syncable audit file an otherwise good login is refused as NotRecorded, so nothing is
    // accepted that no line can record.
    if (!seatVerdict.refuse && !canRecord) {
      seatVerdict = {LoginReason::NotRecorded, true, "no audit file can be synced", {}};
    }
    if (seatVerdict.refuse) {
      // The judge gave the connection the seat; a refusal takes it back.
      judge_.ConnectionClosed(connection);
      DropLogin(state);
    }
  }
  if (outcome.Accepted() && !seatVerdict.refuse) {
    // The judge has moved the connection's seat; it counts once durable.
    if (state.heldLogin != outcome.candidate->candidateNumber) DropLogin(state);
    state.pendingCandidate = outcome.candidate->candidateNumber;
    state.pendingSince = now.wall;
    decision.awaitsDurability = true;
  }

  SessionEvent event = EventFor(SessionEventKind::LoginJudged, connection, now);
  event.candidateNumber = outcome.candidateNumber;
  event.name = outcome.candidate != nullptr ? outcome.candidate->name : std::string();
  event.accepted = outcome.Accepted() && !seatVerdict.refuse;
  event.reason = outcome.reason;
  event.detail = outcome.detail;
  // A seat verdict other than Accepted replaces the judge's reason and detail.
  if (seatVerdict.reason != LoginReason::Accepted) {
    event.reason = seatVerdict.reason;
    event.detail = seatVerdict.detail;
    event.lateEntryUntil = seatVerdict.lateEntryUntil;
  }
  event.workstationSeat = seating_.PlanSeatAt(state.address);
  if (outcome.candidate != nullptr) {
    event.assignedSeat = seating_.AssignedSeat(*outcome.candidate).value_or(SeatKey{});
  }
  event.copies = folded.copies;
  // Full-width digits take three bytes in UTF-8 and one when folded, so a change in size shows
  // that folding happened.
  if (halfWidth.size() != request.size()) {
    event.detail = event.detail.empty() ? "full-width digits folded" : event.detail + "; full-width digits folded";
  }
  if (folded.copies > 1) {
    const std::string copies = std::to_string(folded.copies) + " identical requests in one read";
    event.detail = event.detail.empty() ? copies : event.detail + "; " + copies;
  }
  // Only malformed and throttled requests are rate-limited in the log; aggregated marks those
  // counted instead of logged.
  if (outcome.reason == LoginReason::Malformed || outcome.reason == LoginReason::Throttled) {
    event.aggregated = AggregateNoise(state.address, now);
  }
  Emit(event);
  return decision;
}

// An expired window is reported and a new one started. The first five noisy requests of a window
// return false and are logged; the rest return true and are counted: seven in 30 seconds leave two
// to report as "2 more junk or throttled requests".
bool ExamSession::AggregateNoise(std::string_view address, Instant now) {
  auto found = noise_.find(address);
  if (found != noise_.end() && now.steady - found->second.start >= kNoiseWindow) {
    const std::size_t counted = found->second.counted;
    noise_.erase(found);
    if (counted > 0) ReportAggregated(std::string(address), counted, now);
    found = noise_.end();
  }
  if (found == noise_.end()) found = noise_.emplace(std::string(address), NoiseWindow{now.steady}).first;
  NoiseWindow& window = found->second;
  if (window.logged < kNoisyLinesLoggedPerMinute) {
    ++window.logged;
    return false;
  }
  ++window.counted;
  return true;
}

void ExamSession::ReportAggregated(const std::string& address, std::size_t count, Instant now) {
  SessionEvent event = EventFor(SessionEventKind::LinesAggregated, 0, now);
  event.workstationAddress = address;
  event.detail = std::to_string(count) + " more junk or throttled requests from " + address + " in the last minute";
  Emit(event);
}

void ExamSession::ReportAllAggregated(Instant now) {
  // The map is cleared after the move so that it is certain to be empty.
  auto windows = std::move(noise_);
  noise_.clear();
  for (const auto& [address, window] : windows) {
    if (window.counted > 0) ReportAggregated(address, window.counted, now);
  }
}

// Reports every window whose minute is over even if no new noise arrives; the address is copied
// because erasing the entry ends its key.
void ExamSession::Tick(Instant now) {
  for (auto it = noise_.begin(); it != noise_.end();) {
    if (now.steady - it->second.start < kNoiseWindow) {
      ++it;
      continue;
    }
    const std::string address = it->first;
    const std::size_t counted = it->second.counted;
    it = noise_.erase(it);
    if (counted > 0) ReportAggregated(address, counted, now);
  }
}

// Returns the reply character: '0' when nothing is pending, or when the line was not made durable
// and the login is revoked, '1' when it is held. The pending candidate is taken and cleared first,
// so a second call finds nothing.
char ExamSession::LoginDurable(ConnectionId connection, bool durable, Instant now) {
  const auto found = connections_.find(connection);
  if (found == connections_.end() || found->second.pendingCandidate.empty()) return '0';
  OpenConnectionState& state = found->second;
  const std::string candidateNumber = std::move(state.pendingCandidate);
  state.pendingCandidate.clear();
  const Candidate* candidate = roster_.Find(candidateNumber);
  if (!durable) {
    judge_.ConnectionClosed(connection);
    SessionEvent event = EventFor(SessionEventKind::LoginRevoked, connection, now);
    event.candidateNumber = candidateNumber;
    event.name = candidate->name;
    event.detail = "login of " + FormatIsoTimestamp(state.pendingSince) + " not synced to disk; replied \"0\"";
    event.workstationSeat = seating_.PlanSeatAt(state.address);
    event.assignedSeat = seating_.AssignedSeat(*candidate).value_or(SeatKey{});
    Emit(event);
    return '0';
  }
  HoldLogin(state, candidateNumber);
  CandidateRecord& candidateState = candidates_[candidateNumber];
  // firstLogin is set once; lastLogin and the address follow each durable login.
  if (!candidateState.firstLogin) candidateState.firstLogin = state.pendingSince;
  candidateState.lastLogin = state.pendingSince;
  candidateState.address = state.address;
  attendance_.Record(*candidate, state.address, state.pendingSince);
  SessionEvent event = EventFor(SessionEventKind::LoginHeld, connection, now);
  event.candidateNumber = candidateNumber;
  event.name = candidate->name;
  event.accepted = true;
  event.reason = LoginReason::Accepted;
  Emit(event);
  return '1';
}

// Returns false only for a candidate not on the roster; a known candidate whose login no
// connection holds still gives true, with no event. Each holding connection gets its own event and
// stays open.
bool ExamSession::ReleaseLogin(std::string_view candidateNumber, std::string_view reason, std::string_view actor,
                              Instant now) {
  const Candidate* candidate = roster_.Find(candidateNumber);
  if (candidate == nullptr) return false;
  for (auto& [connection, state] : connections_) {
    if (state.heldLogin != candidateNumber) continue;
    judge_.ConnectionClosed(connection);
    SessionEvent event = EventFor(SessionEventKind::LoginReleased, connection, now);
    DropLogin(state);
    event.candidateNumber = candidate->candidateNumber;
    event.name = candidate->name;
    event.actorAddress = std::string(actor);
    event.text = std::string(reason);
    event.detail = "by " + std::string(actor) + (reason.empty() ? "" : ": " + std::string(reason));
    Emit(event);
  }
  return true;
}

// The note goes to the seating and into the event's detail and text; no connection is involved.
bool ExamSession::AddNote(std::string_view candidateNumber, std::string_view text, std::string_view actor,
                          Instant now) {
  const Candidate* candidate = roster_.Find(candidateNumber);
  if (candidate == nullptr) return false;
  SessionEvent event;
  event.kind = SessionEventKind::NoteAdded;
  event.time = now.wall;
  event.actorAddress = std::string(actor);
  event.candidateNumber = candidate->candidateNumber;
  event.name = candidate->name;
  event.detail = std::string(text);
  event.text = std::string(text);
  event.assignedSeat = seating_.AssignedSeat(*candidate).value_or(SeatKey{});
  seating_.Note(*candidate, text, actor, now.wall);
  Emit(event);
  return true;
}

void ExamSession::RecordAlertDismissed(std::string_view what, std::string_view actor, Instant now) {
  SessionEvent event;
  event.kind = SessionEventKind::AlertDismissed;
  event.time = now.wall;
  event.actorAddress = std::string(actor);
  event.detail = std::string(what);
  event.text = std::string(what);
  Emit(event);
}

// Keeps the earliest and latest times whatever order the calls come in; the address is the last
// call's. heldLogins is untouched, so a restored candidate shows as Left until a new login.
void ExamSession::RestoreAttendance(std::string_view candidateNumber, std::string_view address, WallTime time) {
  const Candidate* candidate = roster_.Find(candidateNumber);
  if (candidate == nullptr) return;
  attendance_.Record(*candidate, address, time);
  CandidateRecord& state = candidates_[candidate->candidateNumber];
  if (!state.firstLogin || time < *state.firstLogin) state.firstLogin = time;
  if (!state.lastLogin || time > *state.lastLogin) state.lastLogin = time;
  state.address = std::string(address);
}

// A candidate with held logins is Present, one with a first login but none held is Left, one with
// neither is Absent; attended is the expected count less the absent.
SessionSnapshot ExamSession::Snapshot(Instant now) const {
  SessionSnapshot snapshot;
  snapshot.rosterPath = rosterPath_;
  snapshot.startTime = startTime_;
  snapshot.expected = roster_.Candidates().size();
  for (const Candidate& candidate : roster_.Candidates()) {
    CandidateView view;
    view.candidateNumber = candidate.candidateNumber;
    view.name = candidate.name;
    view.maskedIdCardNumber = MaskIdCardNumber(candidate.idCardNumber);
    if (const auto found = candidates_.find(candidate.candidateNumber); found != candidates_.end()) {
      const CandidateRecord& state = found->second;
      view.status = state.heldLogins > 0 ? CandidateStatus::Present
                    : state.firstLogin ? CandidateStatus::Left
                                       : CandidateStatus::Absent;
      view.address = state.address;
      view.firstLogin = state.firstLogin;
      view.lastLogin = state.lastLogin;
      view.failedAttempts = state.failedAttempts;
    }
    if (view.status == CandidateStatus::Present) ++snapshot.present;
    if (view.status == CandidateStatus::Absent) ++snapshot.absent;
    snapshot.candidates.push_back(std::move(view));
  }
  snapshot.attended = snapshot.expected - snapshot.absent;
  for (const auto& [address, state] : workstations_) {
    WorkstationView view;
    view.address = address;
    view.openConnections = state.openConnections;
    view.connectedSince = state.connectedSince;
    view.disconnectedAt = state.disconnectedAt;
    view.candidateNumber = state.candidateNumber;
    // Recounted against now, as recentFailures is trimmed only when a new failure arrives.
    view.failuresLastMinute = static_cast<std::size_t>(std::count_if(
        state.recentFailures.begin(), state.recentFailures.end(),
        [&](SteadyTime at) { return now.steady - at < kFailureWindow; }));
    // Precedence: disconnected, then throttled, then logged in, then connected.
    if (state.openConnections == 0) {
      view.state = WorkstationState::Disconnected;
    } else if (judge_.IsThrottled(address, now.steady)) {
      view.state = WorkstationState::Throttled;
    } else if (state.connectionsHoldingALogin > 0) {
      view.state = WorkstationState::LoggedIn;
    } else {
      view.state = WorkstationState::Connected;
    }
    if (state.openConnections > 0) ++snapshot.workstationsConnected;
    snapshot.workstations.push_back(std::move(view));
  }
  seating_.Fill(snapshot);
  return snapshot;
}

}  // namespace exam
