// Rooms and seats in the exam session: the seat policy, late entry and
// admission, moves, the end of the exam, each seat's state, and the audit
// lines that bring all of it back after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/AuditLine.h"
#include "core/ExamSession.h"
#include "io/SpreadsheetFiles.h"

#include "SessionTestSupport.h"

namespace exam {
namespace {

using namespace std::chrono_literals;

// A roster entry reduced to what a login request needs; Login() joins the number and the ID-card
// number with fg, which is the request text every test here sends.
struct Person {
  std::string number;
  std::string idCard;
  std::string Login() const { return number + "fg" + idCard; }
};

// Room B has seats 01..08 at 10.0.2.1..8; candidates 1..7 sit at 01..07, 08 is
// spare; candidate 9 has no seat.
const Roster& TestRoster() {
  // A function-local static parsed once, so every session and every P() lookup point into the same
  // Roster.
  static const Roster roster = Roster::Parse(
      "准考证号,身份证号,姓名,考场,座位号\n"
      "2024001,110101200001011001,张伟,B,01\n"
      "2024002,110101200001011002,李娜,B,02\n"
      "2024003,110101200001011003,王芳,B,03\n"
      "2024004,110101200001011004,刘洋,B,04\n"
      "2024005,110101200001011005,陈静,B,05\n"
      "2024006,110101200001011006,杨磊,B,06\n"
      "2024007,110101200001011007,赵敏,B,07\n"
      "2024009,110101200001011009,黄强,,\n");
  return roster;
}

// Seat n gets address 10.0.2.n, row (n+3)/4 and column (n-1)%4+1, so seats 01 to 04 fill row 1 and
// 05 to 08 fill row 2. Seat 07, for example, is row 2, column 3. The loop stops at 8, so the '0'
// prefix always yields two digits.
RoomPlan TestPlan() {
  std::string text = "考场,座位号,IP地址,行,列\n";
  for (int seat = 1; seat <= 8; ++seat) {
    text += "B,0" + std::to_string(seat) + ",10.0.2." + std::to_string(seat) + "," + std::to_string((seat + 3) / 4) +
            "," + std::to_string((seat - 1) % 4 + 1) + "\n";
  }
  return RoomPlan::Parse(text);
}

Person P(int i) {
  // The roster number is 202400 followed by i, so P(9) finds 2024009; the roster has no 2024008.
  const Candidate& candidate = *TestRoster().Find("202400" + std::to_string(i));
  return {candidate.candidateNumber, candidate.idCardNumber};
}

// The address of seat 0i in TestPlan.
std::string Seat(int i) { return "10.0.2." + std::to_string(i); }

using session_test::At;
class EventLog : public session_test::EventLog {
 public:
  // The first eight columns of each audit line: what people read.
  std::vector<std::string> AuditLines() const {
    std::vector<std::string> lines;
    for (const SessionEvent& event : events) {
      // Events without an audit entry are skipped, so positions in the list count audit lines
      // only.
      if (const auto entry = AuditEntryFor(event)) lines.push_back(FormatLegacyAuditCsvLine(*entry));
    }
    return lines;
  }
  // The typed columns of the last line.
  AuditEntry LastEntry() const {
    // Searches from the newest event back to the first one that has an audit entry, and returns a
    // default entry if none has.
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
      if (const auto entry = AuditEntryFor(*event)) return *entry;
    }
    return {};
  }
};

class Rooms : public ::testing::Test {
 protected:
  // The session starts at At(0s) with the given seating policy and sends every event to log. The
  // plan is set with planPath as its source, which the reload test later writes and reads back.
  explicit Rooms(SeatingPolicy policy = {}) : session(TestRoster(), {.seating = policy}, "roster.csv", At(0s).wall) {
    session.Subscribe(log);
    session.SetRoomPlan(TestPlan(), planPath.string());
  }

  // Opens a connection from `address`, sends `request` at `when`, and
  // reports a successful sync; the reply byte.
  char LogIn(ConnectionId connection, const std::string& address, const std::string& request,
             std::chrono::seconds when = 2s) {
    session.OpenConnection(connection, address, 50000, At(when));
    const LoginDecision decision = session.Login(connection, request, At(when));
    // A login that awaits durability is settled here by reporting a successful sync, and that
    // call's reply is returned; otherwise the first reply already stands.
    return decision.awaitsDurability ? session.LoginDurable(connection, true, At(when)) : decision.reply;
  }

  const SeatView& SeatOf(const SessionSnapshot& snapshot, std::string_view seat) {
    for (const RoomView& room : snapshot.rooms) {
      for (const SeatView& view : room.seatViews) {
        if (view.seat == seat) return view;
      }
    }
    // After the failure is recorded, a reference to a static empty view is still returned, so the
    // caller's comparison can run.
    ADD_FAILURE() << "no seat " << seat;
    static const SeatView none;
    return none;
  }

  const CandidateView& CandidateOf(const SessionSnapshot& snapshot, std::string_view number) {
    for (const CandidateView& view : snapshot.candidates) {
      if (view.candidateNumber == number) return view;
    }
    ADD_FAILURE() << "no candidate " << number;
    static const CandidateView none;
    return none;
  }

  // A temp file named with gtest's random seed; only the reload test writes it, and that test
  // removes it again.
  const std::filesystem::path planPath =
      std::filesystem::temp_directory_path() /
      ("exam-reload-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".csv");
  // Declared before session, so log is constructed before the session that is subscribed to it and
  // destroyed after it.
  EventLog log;
  ExamSession session;
};

struct PolicyCase {
  std::string_view label;
  SeatPolicy policy;
  int candidate;
  std::string address;
  char reply;
  // The last three audit columns, matched as the end of the line.
  std::string_view auditTail;  // result,reason,detail
};

// Under Warn, a login from another seat or from an address in no plan is accepted, with the reason
// and detail recorded in the audit line. Under Refuse the same logins get reply '0'. Candidate
// 2024009 has no seat and is accepted from anywhere, even under Refuse.
TEST(SeatPolicy, AnotherSeatsOrAnUnplannedWorkstationIsFlaggedOrRefused) {
  const PolicyCase cases[] = {
      {"own seat", SeatPolicy::Warn, 1, Seat(1), '1', "accepted,accepted,"},
      {"another seat, warn", SeatPolicy::Warn, 1, Seat(2), '1',
       "accepted,wrong seat,\"assigned B seat 01, at B seat 02\""},
      {"no plan's workstation, warn", SeatPolicy::Warn, 1, "10.9.9.9", '1',
       "accepted,unplanned workstation,\"assigned B seat 01, at a workstation in no plan\""},
      {"no seat assigned: anywhere", SeatPolicy::Refuse, 9, "10.9.9.9", '1', "accepted,accepted,"},
      {"own seat, refuse", SeatPolicy::Refuse, 1, Seat(1), '1', "accepted,accepted,"},
      {"another seat, refuse", SeatPolicy::Refuse, 1, Seat(2), '0',
       "rejected,wrong seat,\"assigned B seat 01, at B seat 02\""},
      {"no plan's workstation, refuse", SeatPolicy::Refuse, 1, "10.9.9.9", '0',
       "rejected,unplanned workstation,\"assigned B seat 01, at a workstation in no plan\""},
  };
  for (const PolicyCase& c : cases) {
    EventLog log;
    ExamSession session(TestRoster(), {.seating = {.seatPolicy = c.policy}}, "roster.csv", At(0s).wall);
    session.SetRoomPlan(TestPlan());
    session.Subscribe(log);
    session.OpenConnection(1, c.address, 50000, At(1s));
    const LoginDecision decision = session.Login(1, P(c.candidate).Login(), At(1s));
    // Settled the same way as in Rooms::LogIn.
    const char reply = decision.awaitsDurability ? session.LoginDurable(1, true, At(1s)) : decision.reply;
    EXPECT_EQ(reply, c.reply) << c.label;
    ASSERT_FALSE(log.events.empty()) << c.label;
    const std::string line = log.AuditLines().back();
    EXPECT_TRUE(line.ends_with("," + std::string(c.auditTail) + "\n")) << c.label << ": " << line;
    const SessionSnapshot snapshot = session.Snapshot(At(2s));
    const auto view = std::find_if(snapshot.candidates.begin(), snapshot.candidates.end(),
                                   [&](const CandidateView& v) { return v.candidateNumber == P(c.candidate).number; });
    ASSERT_NE(view, snapshot.candidates.end()) << c.label;
    // The candidate shows as Present exactly when the login was accepted.
    EXPECT_EQ(view->status == CandidateStatus::Present, c.reply == '1') << c.label;
  }
}

class RefusingRooms : public Rooms {
 protected:
  RefusingRooms() : Rooms({.seatPolicy = SeatPolicy::Refuse}) {}
};

// A refusal for the wrong seat is not counted as a failed attempt: after fifteen of them,
// candidate 2024001 still has zero failed attempts.
TEST_F(RefusingRooms, ARefusedSeatIsNotAGuess) {
  for (int attempt = 0; attempt < 15; ++attempt) {
    ASSERT_EQ(LogIn(1, Seat(2), P(1).Login()), '0') << attempt;
  }
  EXPECT_EQ(log.events.back().reason, LoginReason::WrongSeat) << "not throttled after 15";
  EXPECT_EQ(LogIn(2, Seat(2), P(2).Login()), '1') << "the seat's own candidate gets in from there";
  EXPECT_EQ(CandidateOf(session.Snapshot(At(3s)), "2024001").failedAttempts, 0U);
}

class LateRooms : public Rooms {
 protected:
  LateRooms() : Rooms({.lateEntryAfter = At(100s).wall}) {}
};

// The cutoff is At(100s). Candidate 1 first logs in at 50s, so its login at 200s is a return.
// Candidate 2's first login at 200s is refused as late and stays refused until an invigilator
// admits it. Admission needs a number in the roster, and once admitted, the candidate's late
// refusal is cleared.
TEST_F(LateRooms, AFirstLoginAfterTheTimeWaitsForAnInvigilator) {
  EXPECT_EQ(LogIn(1, Seat(1), P(1).Login(), 50s), '1');
  EXPECT_EQ(LogIn(2, Seat(1), P(1).Login(), 200s), '1') << "not a first login";

  EXPECT_EQ(LogIn(3, Seat(2), P(2).Login(), 200s), '0');
  EXPECT_EQ(log.events.back().reason, LoginReason::Late);
  EXPECT_TRUE(log.AuditLines().back().ends_with(",rejected,late,first login after " +
                                                FormatReadableTime(At(100s).wall).substr(11, 5) +
                                                "; an invigilator may admit the candidate\n"))
      << log.AuditLines().back();
  EXPECT_TRUE(CandidateOf(session.Snapshot(At(201s)), "2024002").refusedAsLate);
  EXPECT_EQ(LogIn(4, Seat(2), P(2).Login(), 210s), '0') << "still refused";

  EXPECT_FALSE(session.AdmitLateCandidate("2099999", "192.168.9.7", At(220s)));
  EXPECT_TRUE(session.AdmitLateCandidate("2024002", "192.168.9.7", At(220s)));
  EXPECT_TRUE(log.AuditLines().back().ends_with(",192.168.9.7,,2024002,李娜,admitted,late entry admitted,\n"))
      << log.AuditLines().back();
  EXPECT_EQ(LogIn(5, Seat(2), P(2).Login(), 230s), '1');
  const CandidateView admitted = CandidateOf(session.Snapshot(At(231s)), "2024002");
  EXPECT_TRUE(admitted.admitted);
  EXPECT_FALSE(admitted.refusedAsLate);
}

// Moves are checked before they change anything: seat 02 is held by logged-in candidate 2024002,
// seat 09 is not in the plan, and 2099999 is not in the roster. The accepted move to 08 leaves 01
// unassigned and puts the reason text into the audit line's detail. From then on, 08 is the seat a
// later login is judged against.
TEST_F(Rooms, AMoveNeedsAFreeSeatAndThenIsTheCandidatesSeat) {
  ASSERT_EQ(LogIn(1, Seat(1), P(1).Login()), '1');
  ASSERT_EQ(LogIn(2, Seat(2), P(2).Login()), '1');
  EXPECT_EQ(session.MoveCandidate("2024001", "B", "02", "", "192.168.9.7", At(5s)), MoveResult::SeatTaken);
  EXPECT_EQ(session.MoveCandidate("2024001", "B", "09", "", "192.168.9.7", At(5s)), MoveResult::UnknownSeat);
  EXPECT_EQ(session.MoveCandidate("2099999", "B", "08", "", "192.168.9.7", At(5s)), MoveResult::UnknownCandidate);
  // Candidate 3 never came, so seat 03 is not held: a move onto it is fine.
  EXPECT_EQ(session.MoveCandidate("2024009", "B", "03", "", "192.168.9.7", At(5s)), MoveResult::Moved);

  // Closing a logged-in seat's connection before the exam is over marks the seat WorkstationDown
  // from that instant.
  session.CloseConnection(1, At(10s));  // seat 01's workstation died
  EXPECT_EQ(SeatOf(session.Snapshot(At(11s)), "01").state, SeatState::WorkstationDown);
  EXPECT_EQ(SeatOf(session.Snapshot(At(11s)), "01").since, At(10s).wall);

  EXPECT_EQ(session.MoveCandidate("2024001", "B", "08", "机器死机", "192.168.9.7", At(12s)), MoveResult::Moved);
  EXPECT_EQ(log.events.back().kind, SessionEventKind::CandidateMoved);
  EXPECT_TRUE(log.AuditLines().back().ends_with(
      ",192.168.9.7,,2024001,张伟,moved,seat moved,\"to B seat 08, from B seat 01: 机器死机\"\n"))
      << log.AuditLines().back();
  EXPECT_EQ(log.LastEntry().targetSeat, (SeatKey{"B", "08"}));
  EXPECT_EQ(log.LastEntry().assignedSeat, (SeatKey{"B", "01"}));
  EXPECT_EQ(log.LastEntry().text, "机器死机");
  EXPECT_EQ(log.LastEntry().actorAddress, "192.168.9.7");
  SessionSnapshot snapshot = session.Snapshot(At(13s));
  EXPECT_EQ(SeatOf(snapshot, "01").state, SeatState::Unassigned) << "nobody's seat any more";
  EXPECT_EQ(SeatOf(snapshot, "08").state, SeatState::NotConnected);
  EXPECT_EQ(SeatOf(snapshot, "08").candidateNumber, "2024001");
  EXPECT_EQ(CandidateOf(snapshot, "2024001").seat, "08");

  EXPECT_EQ(LogIn(3, Seat(8), P(1).Login(), 14s), '1');
  EXPECT_EQ(log.events.back().reason, LoginReason::Accepted) << "the new seat is the right seat";
  EXPECT_EQ(SeatOf(session.Snapshot(At(15s)), "08").state, SeatState::LoggedIn);
  EXPECT_EQ(LogIn(4, Seat(1), P(1).Login(), 16s), '0') << "second seat while logged in at 08";
}

TEST_F(Rooms, WithoutAPlanThereIsNothingToMoveTo) {
  ExamSession plain(TestRoster(), {}, "roster.csv", At(0s).wall);
  EXPECT_EQ(plain.MoveCandidate("2024001", "B", "08", "", "192.168.9.7", At(5s)), MoveResult::NoPlan);
  EXPECT_TRUE(plain.Snapshot(At(5s)).rooms.empty());
  EXPECT_FALSE(plain.Snapshot(At(5s)).hasRoomPlan);
}

// Seat states come from connections and logins. An open connection with no login shows
// AtLoginWindow, and ten wrong requests with candidate 6's number make 06 Throttled. A candidate
// logged in at another seat makes each of the two seats name the other. The room totals follow: 8
// seats, 7 assigned, 2 present (03, and candidate 5 at 04), 4 absent, 1 wrong seat, and 1 down for
// 07, which counts as neither present nor absent.
TEST_F(Rooms, EachSeatTellsWhatAnInvigilatorWouldFindThere) {
  session.OpenConnection(2, Seat(2), 50000, At(1s));         // 02: at the login window
  ASSERT_EQ(LogIn(3, Seat(3), P(3).Login()), '1');             // 03: logged in
  ASSERT_EQ(LogIn(4, Seat(4), P(5).Login()), '1');             // 04: candidate 5 at seat 04
  session.OpenConnection(6, Seat(6), 50000, At(2s));           // 06: guessing
  for (int i = 0; i < 10; ++i) session.Login(6, "2024006fg000000000000000000", At(2s));
  ASSERT_EQ(LogIn(7, Seat(7), P(7).Login()), '1');             // 07: logged in, then the workstation died
  session.CloseConnection(7, At(3s));
  ASSERT_EQ(LogIn(9, "10.9.9.9", P(9).Login()), '1');          // a workstation in no plan

  struct Expected {
    std::string_view seat;
    SeatState state;
  };
  const Expected expected[] = {
      {"01", SeatState::NotConnected}, {"02", SeatState::AtLoginWindow},   {"03", SeatState::LoggedIn},
      {"04", SeatState::WrongSeat},    {"05", SeatState::NotConnected},    {"06", SeatState::Throttled},
      {"07", SeatState::WorkstationDown}, {"08", SeatState::Unassigned},
  };
  SessionSnapshot snapshot = session.Snapshot(At(4s));
  ASSERT_TRUE(snapshot.hasRoomPlan);
  ASSERT_EQ(snapshot.rooms.size(), 1U);
  for (const auto& [seat, state] : expected) {
    // States are compared through their ToString text, so a failure prints readable names.
    EXPECT_EQ(ToString(SeatOf(snapshot, seat).state), ToString(state)) << seat;
  }
  EXPECT_EQ(SeatOf(snapshot, "04").occupantNumber, "2024005");
  EXPECT_EQ(SeatOf(snapshot, "04").occupantAssignedSeat, (SeatKey{"B", "05"}));
  EXPECT_EQ(SeatOf(snapshot, "05").candidateLoggedInAt, (SeatKey{"B", "04"}));
  EXPECT_EQ(SeatOf(snapshot, "05").candidateLoggedInAddress, Seat(4));
  EXPECT_EQ(SeatOf(snapshot, "07").since, At(3s).wall);
  EXPECT_EQ(snapshot.unplannedWorkstations, std::vector<std::string>{"10.9.9.9"});
  const RoomView& room = snapshot.rooms[0];
  EXPECT_EQ(room.seats, 8U);
  EXPECT_EQ(room.assigned, 7U);
  EXPECT_EQ(room.present, 2U) << "3 at its seat, 5 at the wrong one";
  EXPECT_EQ(room.absent, 4U) << "1, 2, 4 and 6 never logged in";
  EXPECT_EQ(room.wrongSeats, 1U);
  EXPECT_EQ(room.down, 1U);
  EXPECT_EQ(SeatOf(snapshot, "03").row, 1);
  EXPECT_EQ(SeatOf(snapshot, "07").column, 3);

  // After the end of the exam a workstation that closes has finished; one
  // that died before stays down.
  EXPECT_FALSE(session.DeclareExamOver("Z", "192.168.9.7", At(5s)));
  // DeclareExamOver refuses a room the plan lacks, such as Z. Declaring B records the time in the
  // room view and puts the room in the audit entry's target seat.
  EXPECT_TRUE(session.DeclareExamOver("B", "192.168.9.7", At(5s)));
  EXPECT_TRUE(log.AuditLines().back().ends_with(",192.168.9.7,,,,ended,exam over,room B\n")) << log.AuditLines().back();
  EXPECT_EQ(log.LastEntry().targetSeat.room, "B");
  session.CloseConnection(3, At(6s));
  snapshot = session.Snapshot(At(7s));
  EXPECT_EQ(SeatOf(snapshot, "03").state, SeatState::Finished);
  EXPECT_EQ(SeatOf(snapshot, "07").state, SeatState::WorkstationDown);
  EXPECT_EQ(snapshot.rooms[0].examOverAt, At(5s).wall);
  EXPECT_EQ(snapshot.rooms[0].finished, 1U);
}

// Builds a log with a flagged wrong-seat login, two late refusals, an admission, a move, a note
// and the end of the exam. It then replays the log into a fresh session with the same roster, plan
// and cutoff. The seating actions must come back in the order they happened, and DeclareExamOver
// with an empty room name still ends room B.
TEST_F(LateRooms, ARestartKeepsMovesAdmissionsNotesAndTheEnd) {
  ASSERT_EQ(LogIn(1, Seat(2), P(1).Login(), 10s), '1');  // wrong seat, flagged
  ASSERT_EQ(LogIn(2, Seat(3), P(3).Login(), 200s), '0');  // late
  ASSERT_EQ(LogIn(3, Seat(4), P(4).Login(), 200s), '0');  // late, then admitted
  session.AdmitLateCandidate("2024004", "192.168.9.7", At(210s));
  session.MoveCandidate("2024001", "B", "08", "换到空位", "192.168.9.7", At(220s));
  session.AddNote("2024001", "举手说信息有误", "192.168.9.8", At(230s));
  session.DeclareExamOver("", "192.168.9.7", At(240s));
  const SessionReplay replay = log.Replay();
  ASSERT_TRUE(replay.Consistent());

  ExamSession restarted(TestRoster(), {.seating = {.lateEntryAfter = At(100s).wall}}, "roster.csv", At(300s).wall);
  restarted.SetRoomPlan(TestPlan());
  restarted.Restore(replay);
  const SessionSnapshot snapshot = restarted.Snapshot(At(301s));
  // After the restart no connection is open, so the candidate whose flagged login was accepted
  // counts as having left.
  EXPECT_EQ(CandidateOf(snapshot, "2024001").status, CandidateStatus::Left) << "the flagged login counts";
  EXPECT_EQ(CandidateOf(snapshot, "2024001").seat, "08");
  EXPECT_TRUE(CandidateOf(snapshot, "2024003").refusedAsLate);
  EXPECT_TRUE(CandidateOf(snapshot, "2024004").admitted);
  ASSERT_EQ(snapshot.seatingActions.size(), 4U);
  EXPECT_EQ(snapshot.seatingActions[0].kind, SeatingActionKind::Admitted);
  EXPECT_EQ(snapshot.seatingActions[1].kind, SeatingActionKind::Moved);
  EXPECT_EQ(snapshot.seatingActions[1].time, At(220s).wall);
  EXPECT_EQ(snapshot.seatingActions[1].from, (SeatKey{"B", "01"}));
  EXPECT_EQ(snapshot.seatingActions[1].to, (SeatKey{"B", "08"}));
  EXPECT_EQ(snapshot.seatingActions[1].text, "换到空位");
  EXPECT_EQ(snapshot.seatingActions[2].kind, SeatingActionKind::Note);
  EXPECT_EQ(snapshot.seatingActions[2].text, "举手说信息有误");
  EXPECT_EQ(snapshot.seatingActions[2].actor, "192.168.9.8");
  EXPECT_EQ(snapshot.seatingActions[3].kind, SeatingActionKind::ExamOver);
  EXPECT_EQ(snapshot.rooms[0].examOverAt, At(240s).wall);

  // The admitted candidate is let in after the restart; the one refused is not.
  restarted.OpenConnection(1, Seat(4), 50000, At(310s));
  // awaitsDurability marks a login that is accepted pending its sync; the late candidate who was
  // refused gets no such decision.
  ASSERT_TRUE(restarted.Login(1, P(4).Login(), At(310s)).awaitsDurability);
  restarted.OpenConnection(2, Seat(3), 50000, At(310s));
  EXPECT_FALSE(restarted.Login(2, P(3).Login(), At(310s)).awaitsDurability);
}

TEST_F(Rooms, AReloadedPlanReplacesTheOldOneOnlyWhenItLoads) {
  const auto& path = planPath;
  // What the board does on 重新读取座位表: it reads the file, the session takes what was read.
  const auto reload = [](ExamSession& session, Instant now) {
    std::optional<RoomPlan> plan;
    std::string error;
    try {
      plan = ReadRoomPlanFile(session.RoomPlanSource());
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    return session.ReloadRoomPlan(std::move(plan), error, "192.168.9.7", now);
  };
  // Seat 01's PC was replaced and has a new address, typed twice by mistake.
  std::ofstream(path, std::ios::binary) << "room,seat,address\nB,01,10.0.2.50\nB,02,10.0.2.50\n";
  const std::string error = reload(session, At(5s));
  EXPECT_EQ(error, path.string() + ":3: address 10.0.2.50 is also B seat 01 (line 2)");
  EXPECT_EQ(log.events.back().kind, SessionEventKind::PlanReloadFailed);
  EXPECT_NE(session.GetRoomPlan()->AtAddress("10.0.2.1"), nullptr) << "the old plan stays";

  std::ofstream(path, std::ios::binary | std::ios::trunc) << "room,seat,address\nB,01,10.0.2.50\nB,02,10.0.2.2\n";
  EXPECT_EQ(reload(session, At(6s)), "");
  EXPECT_EQ(log.events.back().kind, SessionEventKind::PlanReloaded);
  EXPECT_EQ(LogIn(1, "10.0.2.50", P(1).Login()), '1');
  EXPECT_EQ(log.events.back().reason, LoginReason::Accepted) << "the new address is seat 01";
  // The plan file is removed before the last check, which needs no file.
  std::filesystem::remove(path);
  ExamSession plain(TestRoster(), {}, "roster.csv", At(0s).wall);
  EXPECT_NE(plain.ReloadRoomPlan(TestPlan(), "", "192.168.9.7", At(7s)).find("without a room plan"), std::string::npos);
}

}  // namespace
}  // namespace exam
