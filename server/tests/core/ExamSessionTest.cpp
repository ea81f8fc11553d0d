/*
 * Drives ExamSession only through its public calls, with an EventLog subscribed to record every
 * event it emits. A login is accepted in two steps. Login returns a decision, and when that
 * decision awaits durability the seat is held until LoginDurable reports whether the sync
 * succeeded. Only a successful sync makes the candidate Present and counts them in attendance. The
 * tests read outcomes back from Snapshot, AttendanceReport and the kind and detail of the logged
 * events.
 */
#include "core/ExamSession.h"

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace exam {
namespace {

using namespace std::chrono_literals;

// A request is the candidate number, the lower-case separator fg, then the ID-card number,
// matching the roster rows below.
constexpr std::string_view kZhangWei = "2024001fg11010119900307663X";
constexpr std::string_view kLiNa = "2024002fg110101199003074477";

// A function-local static, built on first use and kept for the whole program, so every fixture and
// test works from the same roster.
const Roster& TestRoster() {
  static const Roster roster = Roster::Parse(
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n"
      "2024003,110101199003071234,王芳\n");
  return roster;
}

using session_test::At;
using session_test::EventLog;

class SessionTest : public ::testing::Test {
 protected:
  // Uses the default policy unless a subclass passes one. Subscribing in the constructor, before
  // any call, lets the log see every event from the first.
  explicit SessionTest(SessionPolicy policy = {}) : session(TestRoster(), policy, "roster.csv", At(0s).wall) {
    session.Subscribe(log);
  }

  // Opens, logs in and reports the sync's outcome; the reply byte.
  char LogIn(ConnectionId connection, std::string_view address, std::string_view request, bool durable = true) {
    session.OpenConnection(connection, address, 50000, At(1s));
    const LoginDecision decision = session.Login(connection, request, At(2s));
    // A held login's final reply comes from LoginDurable, which settles it with the given sync
    // outcome. An immediate refusal keeps Login's own reply.
    return decision.awaitsDurability ? session.LoginDurable(connection, durable, At(3s)) : decision.reply;
  }

  // Looks the candidate up in a snapshot taken at 4 s. If the number is not found, it records a
  // gtest failure and returns Absent so the test can go on.
  CandidateStatus StatusOf(std::string_view number) {
    for (const CandidateView& view : session.Snapshot(At(4s)).candidates) {
      if (view.candidateNumber == number) return view.status;
    }
    ADD_FAILURE() << "no candidate " << number;
    return CandidateStatus::Absent;
  }

  // log is declared before session, so it is constructed first and destroyed last, and the
  // subscription never outlives it.
  EventLog log;
  ExamSession session;
};

// Only a read made of whole copies of one request is folded. The "abcabc" row repeats but holds no
// separator, so it stays a single copy. The empty read is one copy of the empty request.
TEST(FoldRepeatedRequest, JudgesADoubleClickOnce) {
  struct Case {
    std::string_view read;
    std::string_view request;
    int copies;
  };
  const std::string twice = std::string(kZhangWei) + std::string(kZhangWei);
  const std::string thrice = twice + std::string(kZhangWei);
  const std::string twoPeople = std::string(kZhangWei) + std::string(kLiNa);
  const Case cases[] = {
      {kZhangWei, kZhangWei, 1},
      {twice, kZhangWei, 2},
      {thrice, kZhangWei, 3},
      {twoPeople, twoPeople, 1},          // not copies: judged as it came
      {"abcabc", "abcabc", 1},            // repeats, but holds no request
      {"1fg11fg1", "1fg1", 2},
      {"", "", 1},
  };
  for (const auto& [read, request, copies] : cases) {
    const FoldedRequest folded = FoldRepeatedRequest(read);
    EXPECT_EQ(folded.request, request) << read;
    EXPECT_EQ(folded.copies, copies) << read;
  }
}

TEST_F(SessionTest, AnAcceptedLoginCountsOnlyOnceDurable) {
  session.OpenConnection(1, "10.0.0.1", 50000, At(1s));
  const LoginDecision decision = session.Login(1, kZhangWei, At(2s));
  EXPECT_TRUE(decision.awaitsDurability);
  EXPECT_EQ(StatusOf("2024001"), CandidateStatus::Absent) << "not present before the sync returns";
  // Meanwhile the seat is held: nobody else takes it.
  session.OpenConnection(2, "10.0.0.2", 50001, At(2s));
  // While connection 1 awaits its sync, a second connection asking for the same candidate is
  // refused at once with '0'.
  EXPECT_EQ(session.Login(2, kZhangWei, At(2s)).reply, '0');
  EXPECT_EQ(session.LoginDurable(1, true, At(3s)), '1');
  EXPECT_EQ(StatusOf("2024001"), CandidateStatus::Present);
  EXPECT_NE(session.AttendanceReport().find("attendance: 1 of 3"), std::string::npos);
}

TEST_F(SessionTest, AFailedSyncTurnsTheHeldOneIntoZeroAndFreesTheSeat) {
  // durable=false makes LoginDurable answer '0' and revoke the held login. The last logged event
  // is then LoginRevoked, and attendance stays at 0.
  EXPECT_EQ(LogIn(1, "10.0.0.1", kZhangWei, false), '0');
  EXPECT_EQ(StatusOf("2024001"), CandidateStatus::Absent);
  EXPECT_NE(session.AttendanceReport().find("attendance: 0 of 3"), std::string::npos);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back().kind, SessionEventKind::LoginRevoked);
  EXPECT_EQ(log.events.back().candidateNumber, "2024001");
  // The seat is free for the same candidate elsewhere.
  EXPECT_EQ(LogIn(2, "10.0.0.2", kZhangWei), '1');
}

TEST_F(SessionTest, StatusFollowsSeatsAndConnections) {
  EXPECT_EQ(LogIn(1, "10.0.0.1", kZhangWei), '1');
  EXPECT_EQ(LogIn(2, "10.0.0.2", kLiNa), '1');
  // Closing connection 2 marks its candidate Left rather than Absent, and its workstation
  // Disconnected with the close time.
  session.CloseConnection(2, At(5s));
  const SessionSnapshot snapshot = session.Snapshot(At(6s));
  // Counts: 3 on the roster, 1 present (2024001) and 1 absent (2024003). 2024002 is Left and is
  // counted in neither.
  EXPECT_EQ(snapshot.expected, 3u);
  EXPECT_EQ(snapshot.present, 1u);
  EXPECT_EQ(snapshot.absent, 1u);
  EXPECT_EQ(snapshot.workstationsConnected, 1u);
  ASSERT_EQ(snapshot.candidates.size(), 3u);
  EXPECT_EQ(snapshot.candidates[0].status, CandidateStatus::Present);
  // Fourteen asterisks and the last four characters of the 18-character ID-card number.
  EXPECT_EQ(snapshot.candidates[0].maskedIdCardNumber, "**************663X");
  EXPECT_EQ(snapshot.candidates[1].status, CandidateStatus::Left);
  EXPECT_EQ(snapshot.candidates[2].status, CandidateStatus::Absent);
  ASSERT_EQ(snapshot.workstations.size(), 2u);
  EXPECT_EQ(snapshot.workstations[0].state, WorkstationState::LoggedIn);
  EXPECT_EQ(snapshot.workstations[0].candidateNumber, "2024001");
  EXPECT_EQ(snapshot.workstations[1].state, WorkstationState::Disconnected);
  EXPECT_EQ(snapshot.workstations[1].disconnectedAt, At(5s).wall);
}

TEST_F(SessionTest, ReleasingASeatLetsTheCandidateInElsewhere) {
  EXPECT_EQ(LogIn(1, "10.0.0.1", kZhangWei), '1');
  EXPECT_EQ(LogIn(2, "10.0.0.2", kZhangWei), '0') << "second seat";
  // A candidate number that is not on the roster releases nothing and returns false.
  EXPECT_FALSE(session.ReleaseLogin("2099999", "", "127.0.0.1", At(5s)));
  EXPECT_TRUE(session.ReleaseLogin("2024001", "workstation crashed", "127.0.0.1", At(5s)));
  EXPECT_EQ(log.events.back().kind, SessionEventKind::LoginReleased);
  // The detail puts the releasing address first, then the reason given.
  EXPECT_EQ(log.events.back().detail, "by 127.0.0.1: workstation crashed");
  EXPECT_EQ(StatusOf("2024001"), CandidateStatus::Left);
  // Connection 2 was refused at Login, so no login is pending there and LoginDurable answers '0'.
  EXPECT_EQ(session.LoginDurable(2, true, At(6s)), '0') << "nothing was pending there";
  // After the release, a fresh Login on the same connection is held again and accepted once the
  // sync succeeds.
  const LoginDecision again = session.Login(2, kZhangWei, At(6s));
  ASSERT_TRUE(again.awaitsDurability);
  EXPECT_EQ(session.LoginDurable(2, true, At(6s)), '1');
}

TEST_F(SessionTest, ADoubleClickIsOneAcceptedLoginLoggedAsCopies) {
  const std::string twice = std::string(kZhangWei) + std::string(kZhangWei);
  EXPECT_EQ(LogIn(1, "10.0.0.1", twice), '1');
  // The double click yields one LoginJudged event carrying the copy count, rather than one event
  // per copy.
  const auto found = std::find_if(log.events.begin(), log.events.end(),
                                  [](const SessionEvent& event) { return event.kind == SessionEventKind::LoginJudged; });
  ASSERT_NE(found, log.events.end());
  const SessionEvent& judged = *found;
  EXPECT_TRUE(judged.accepted);
  EXPECT_EQ(judged.copies, 2);
  EXPECT_EQ(judged.detail, "2 identical requests in one read");
}

class CappedSessionTest : public SessionTest {
 protected:
  // Caps each address at two open connections.
  CappedSessionTest() : SessionTest({.maxConnectionsPerAddress = 2}) {}
};

TEST_F(CappedSessionTest, AnAddressGetsItsShareOfConnections) {
  EXPECT_TRUE(session.OpenConnection(1, "10.0.0.1", 1, At(1s)));
  EXPECT_TRUE(session.OpenConnection(2, "10.0.0.1", 2, At(1s)));
  EXPECT_FALSE(session.OpenConnection(3, "10.0.0.1", 3, At(1s)));
  EXPECT_EQ(log.events.back().kind, SessionEventKind::ConnectionRefused);
  EXPECT_TRUE(session.OpenConnection(4, "10.0.0.2", 4, At(1s))) << "other addresses are not affected";
  session.CloseConnection(1, At(2s));
  EXPECT_TRUE(session.OpenConnection(5, "10.0.0.1", 5, At(2s)));
}

}  // namespace
}  // namespace exam
