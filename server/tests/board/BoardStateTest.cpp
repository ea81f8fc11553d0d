// The board's state as the real session drives it, through the link that
// the program uses, with the clock in the test's hands.
#include "board/BoardLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/BoardJson.h"

#include "SessionTestSupport.h"

namespace exam {
namespace {

using namespace std::chrono_literals;

// A function-local static, so the roster is parsed once and shared by every test and by each
// fixture's session. Its three rows are why counts start at three absent.
const Roster& TestRoster() {
  static const Roster roster = Roster::Parse(
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n"
      "2024003,110101199003071234,王芳\n");
  return roster;
}

constexpr std::string_view kZhangWei = "2024001fg11010119900307663X";
constexpr std::string_view kLiNa = "2024002fg110101199003074477";
constexpr std::string_view kWangFangWrongId = "2024003fg110101199003079999";

using session_test::At;
using session_test::EventLog;

// The session is the real ExamSession. The audit log and the board link both subscribe to it, so
// each session call reaches both the board and the recorded events.
class BoardLinkTest : public ::testing::Test {
 protected:
  // Runs after all members are built, so both subscribers exist when they are handed to the
  // session.
  BoardLinkTest() {
    session.Subscribe(audit);
    session.Subscribe(link);
  }

  // Every connection uses port 50000 and the fixture's current time; tests tell workstations apart
  // by address only.
  void Open(ConnectionId connection, std::string_view address) {
    session.OpenConnection(connection, address, 50000, now);
  }

  // Returns the reply character the workstation would get. A decision that awaits durability is
  // completed with LoginDurable(true), as if the audit write synced, so the test sees the final
  // reply rather than the pending one.
  char Send(ConnectionId connection, std::string_view request) {
    const LoginDecision decision = session.Login(connection, request, now);
    return decision.awaitsDurability ? session.LoginDurable(connection, true, now) : decision.reply;
  }

  // Refreshes first so the board has taken in every session event so far. It throws for an unknown
  // number, so a test fails instead of reading a missing row.
  const BoardCandidate& Candidate(std::string_view number) {
    link.Refresh();
    for (const BoardCandidate& row : link.State().Candidates()) {
      if (row.view.candidateNumber == number) return row;
    }
    throw std::runtime_error("no such candidate");
  }

  // at() throws for an address the board has never seen.
  const BoardWorkstation& Workstation(std::string_view address) {
    link.Refresh();
    return link.State().Workstations().at(std::string(address));
  }

  // An alert counts as standing until dismissed, whether or not its cause is gone.
  std::vector<const BoardEvent*> StandingAlerts() const {
    std::vector<const BoardEvent*> alerts;
    for (const BoardEvent& event : link.State().Events()) {
      if (event.alert && !event.dismissed) alerts.push_back(&event);
    }
    return alerts;
  }

  const BoardEvent& LastEvent() const { return link.State().Events().back(); }

  // The test's clock. Session calls get it as an argument, and the link reads it through the
  // lambda below, so assigning now moves both without any other call.
  Instant now = At(0s);
  ExamSession session{TestRoster(), {}, "roster.csv", At(0s).wall};
  EventLog audit;
  // Declared after now and session, so the captured this already holds both when the link is
  // built.
  BoardLink link{session, [this] { return now; }};
};

TEST_F(BoardLinkTest, ALoginSeatsTheCandidateAndAClosedConnectionLeavesTheWorkstationDown) {
  Open(1, "10.0.0.5");
  EXPECT_EQ(Workstation("10.0.0.5").view.state, WorkstationState::Connected);
  now = At(5s);
  ASSERT_EQ(Send(1, kZhangWei), '1');
  EXPECT_EQ(LastEvent().kind, BoardEventKind::Login);
  EXPECT_EQ(LastEvent().candidateNumber, "2024001");

  // With one of three roster candidates seated, the counts are present 1 and absent 2.
  const BoardCandidate& zhang = Candidate("2024001");
  EXPECT_EQ(zhang.view.status, CandidateStatus::Present);
  EXPECT_EQ(zhang.view.address, "10.0.0.5");
  EXPECT_EQ(Workstation("10.0.0.5").view.state, WorkstationState::LoggedIn);
  EXPECT_EQ(link.State().Counts().present, 1U);
  EXPECT_EQ(link.State().Counts().absent, 2U);

  // A closed connection, not a release: the candidate becomes Left and the workstation stays
  // Disconnected rather than returning to Connected.
  now = At(60s);
  session.CloseConnection(1, now);
  EXPECT_EQ(LastEvent().kind, BoardEventKind::Disconnected);
  EXPECT_EQ(LastEvent().candidateNumber, "2024001");
  EXPECT_EQ(Candidate("2024001").view.status, CandidateStatus::Left);
  EXPECT_EQ(Workstation("10.0.0.5").view.state, WorkstationState::Disconnected);
  EXPECT_EQ(link.State().Counts().left, 1U);
  EXPECT_EQ(link.State().Counts().workstationsConnected, 0U);
}

TEST_F(BoardLinkTest, AnUpdateCarriesOnlyWhatChangedSinceTheViewersRevision) {
  Open(1, "10.0.0.5");
  Send(1, kZhangWei);
  link.Refresh();
  // The revision is read after a refresh; the next refresh, with no session call between, must
  // leave it equal.
  const BoardRevision seen = link.State().Revision();
  link.Refresh();
  EXPECT_EQ(link.State().Revision(), seen) << "a refresh without changes changes nothing";

  Open(2, "10.0.0.6");
  Send(2, kLiNa);
  link.Refresh();
  const nlohmann::json update = UpdateJson(link.State(), seen, now.wall);
  EXPECT_EQ(update["type"], "update");
  ASSERT_EQ(update["candidates"].size(), 1U);
  EXPECT_EQ(update["candidates"][0]["candidateNumber"], "2024002");
  ASSERT_EQ(update["workstations"].size(), 1U);
  EXPECT_EQ(update["workstations"][0]["address"], "10.0.0.6");
  ASSERT_EQ(update["events"].size(), 1U);
  EXPECT_EQ(update["events"][0]["kind"], "login");
  EXPECT_EQ(update["session"]["present"], 2);
  // Against the current revision nothing has changed, so no candidate rows.
  EXPECT_TRUE(UpdateJson(link.State(), link.State().Revision(), now.wall)["candidates"].empty());
}

TEST_F(BoardLinkTest, ASecondSeatStandsAsOneAlertUntilDismissedWhichTheAuditLogRecords) {
  Open(1, "10.0.0.5");
  Send(1, kZhangWei);
  Open(2, "10.0.0.9");
  EXPECT_EQ(Send(2, kZhangWei), '0');
  EXPECT_EQ(Send(2, kZhangWei), '0');
  ASSERT_EQ(StandingAlerts().size(), 1U);
  const BoardEvent& alert = *StandingAlerts()[0];
  EXPECT_EQ(alert.kind, BoardEventKind::HeldElsewhere);
  EXPECT_EQ(alert.address, "10.0.0.9");
  EXPECT_EQ(alert.candidateNumber, "2024001");
  EXPECT_EQ(alert.repeats, 2U);
  const std::uint64_t alertId = alert.id;

  now = At(30s);
  // The dismissal is stamped with the link's clock, 30s. The audit detail names the address, the
  // candidate number and the repeat count.
  EXPECT_EQ(link.DismissAlert(alertId, "192.168.9.1"), BoardBackend::Result::Done);
  EXPECT_TRUE(StandingAlerts().empty());
  EXPECT_EQ(LastEvent().kind, BoardEventKind::Dismissed);
  ASSERT_FALSE(audit.events.empty());
  const SessionEvent& recorded = audit.events.back();
  EXPECT_EQ(recorded.kind, SessionEventKind::AlertDismissed);
  EXPECT_EQ(recorded.actorAddress, "192.168.9.1");
  EXPECT_EQ(recorded.time, At(30s).wall);
  EXPECT_NE(recorded.detail.find("second-seat at 10.0.0.9 as 2024001, 2 times"), std::string::npos)
      << recorded.detail;

  const std::size_t recordedCount = audit.events.size();
  // A second dismissal of the same id, and a dismissal of the Dismissed event itself, both give
  // NotFound and record nothing.
  EXPECT_EQ(link.DismissAlert(alertId, "192.168.9.1"), BoardBackend::Result::NotFound);
  EXPECT_EQ(link.DismissAlert(LastEvent().id, "192.168.9.1"), BoardBackend::Result::NotFound) << "not an alert";
  EXPECT_EQ(audit.events.size(), recordedCount);

  // The same trouble after a dismissal is a new alert.
  Send(2, kZhangWei);
  ASSERT_EQ(StandingAlerts().size(), 1U);
  EXPECT_NE(StandingAlerts()[0]->id, alertId);
}

TEST_F(BoardLinkTest, GuessingThrottlesTheWorkstationAndRaisesOneAlert) {
  Open(1, "10.0.0.7");
  // Nine failures: still Connected, nine failures counted on both the workstation and the
  // candidate, and no alert yet.
  for (int attempt = 0; attempt < 9; ++attempt) Send(1, kWangFangWrongId);
  EXPECT_EQ(Workstation("10.0.0.7").view.state, WorkstationState::Connected);
  EXPECT_EQ(Workstation("10.0.0.7").view.failuresLastMinute, 9U);
  EXPECT_EQ(Candidate("2024003").view.failedAttempts, 9U);
  EXPECT_TRUE(StandingAlerts().empty());

  // The tenth failure blocks the address; the board sees it before any
  // throttled request comes.
  Send(1, kWangFangWrongId);
  EXPECT_EQ(Workstation("10.0.0.7").view.state, WorkstationState::Throttled);
  ASSERT_EQ(StandingAlerts().size(), 1U);
  EXPECT_EQ(StandingAlerts()[0]->kind, BoardEventKind::Throttled);
  EXPECT_EQ(StandingAlerts()[0]->repeats, 1U);
  EXPECT_TRUE(link.State().AnyThrottled());

  // While throttled, even a correct request is refused with '0'. It raises the standing alert's
  // repeats instead of adding a new one.
  EXPECT_EQ(Send(1, kZhangWei), '0');
  ASSERT_EQ(StandingAlerts().size(), 1U);
  EXPECT_EQ(StandingAlerts()[0]->repeats, 2U);

  // No session call is made. The refresh inside Workstation() reads the later clock, and that
  // alone ends the throttle.
  now = At(200s);
  EXPECT_EQ(Workstation("10.0.0.7").view.state, WorkstationState::Connected);
  EXPECT_FALSE(link.State().AnyThrottled());
  EXPECT_EQ(StandingAlerts().size(), 1U) << "an alert stands until dismissed, even when its cause is gone";
}

TEST_F(BoardLinkTest, ReleaseFreesTheSeatKeepsTheConnectionAndIsRecordedWithTheInvigilator) {
  Open(1, "10.0.0.5");
  Send(1, kZhangWei);
  now = At(10s);
  // The release carries a reason and the invigilator's address. The audit detail holds both, and
  // the connection stays open with its workstation Connected.
  EXPECT_EQ(link.Release("2024001", "机器死机", "192.168.9.1"), BoardBackend::Result::Done);
  EXPECT_EQ(Candidate("2024001").view.status, CandidateStatus::Left);
  EXPECT_EQ(Workstation("10.0.0.5").view.state, WorkstationState::Connected);
  EXPECT_EQ(Workstation("10.0.0.5").view.openConnections, 1U);
  EXPECT_EQ(LastEvent().kind, BoardEventKind::Release);
  EXPECT_EQ(LastEvent().address, "10.0.0.5");
  EXPECT_EQ(audit.events.back().kind, SessionEventKind::LoginReleased);
  EXPECT_NE(audit.events.back().detail.find("192.168.9.1"), std::string::npos);
  EXPECT_NE(audit.events.back().detail.find("机器死机"), std::string::npos);

  // Free to log in elsewhere now.
  Open(2, "10.0.0.6");
  // Once released, the same candidate gets '1' from another address instead of a second-seat
  // refusal.
  EXPECT_EQ(Send(2, kZhangWei), '1');
  EXPECT_EQ(link.Release("2024999", "", "192.168.9.1"), BoardBackend::Result::NotFound);
}

// A note may go to a candidate who never logged in. It keeps the text, the actor's address and the
// clock's time.
TEST_F(BoardLinkTest, NotesStayWithTheCandidateAndGoToTheAuditLog) {
  now = At(3s);
  EXPECT_EQ(link.AddNote("2024002", "按了信息有误，已举手", "192.168.9.1"), BoardBackend::Result::Done);
  const BoardCandidate& lina = Candidate("2024002");
  ASSERT_EQ(lina.notes.size(), 1U);
  EXPECT_EQ(lina.notes[0].text, "按了信息有误，已举手");
  EXPECT_EQ(lina.notes[0].actor, "192.168.9.1");
  EXPECT_EQ(lina.notes[0].time, At(3s).wall);
  EXPECT_EQ(LastEvent().kind, BoardEventKind::Note);
  EXPECT_EQ(audit.events.back().kind, SessionEventKind::NoteAdded);
  EXPECT_EQ(link.AddNote("nobody", "x", "192.168.9.1"), BoardBackend::Result::NotFound);
}

// The alert is raised first. Each of the 300 rounds then adds a login and a disconnection event,
// far more than kKeptEvents.
TEST_F(BoardLinkTest, TheLogKeepsRecentEventsAndEveryStandingAlert) {
  Open(1, "10.0.0.5");
  Send(1, kZhangWei);
  Open(2, "10.0.0.9");
  Send(2, kZhangWei);
  const std::uint64_t alertId = StandingAlerts().at(0)->id;
  // Logins and departures from a third workstation, many times over.
  for (int i = 0; i < 300; ++i) {
    Open(100 + i, "10.0.0.6");
    Send(100 + i, kLiNa);
    session.CloseConnection(100 + i, now);
  }
  const auto& events = link.State().Events();
  // Trimming drops the oldest events but keeps the standing alert. The log therefore holds the
  // alert, still at the front, plus kKeptEvents others.
  EXPECT_EQ(events.size(), BoardState::kKeptEvents + 1);
  EXPECT_EQ(events.front().id, alertId);
  EXPECT_EQ(link.DismissAlert(alertId, "192.168.9.1"), BoardBackend::Result::Done);
  Open(999, "10.0.0.6");
  Send(999, kLiNa);
  // Dismissed, the alert no longer holds its place, so the next event trims the log back to
  // kKeptEvents.
  EXPECT_EQ(link.State().Events().size(), BoardState::kKeptEvents);
}

TEST_F(BoardLinkTest, TheWholeStateHoldsNoIdCardNumberAndWhatWasTypedIsEscaped) {
  Open(1, "10.0.0.5");
  Send(1, kZhangWei);
  Open(2, "10.0.0.6");
  // What is typed starts with two bytes that are not UTF-8.
  Send(2, "\xff\xfe" "fg123");
  link.AddNote("2024002", "请监考老师注意", "127.0.0.1");
  link.Refresh();

  const std::string text = DumpJson(StateJson(link.State(), now.wall));
  for (const exam::Candidate& candidate : TestRoster().Candidates()) {
    // No roster ID-card number may appear with more than its last four characters.
    EXPECT_EQ(text.find(candidate.idCardNumber.substr(0, 14)), std::string::npos) << candidate.idCardNumber;
  }
  EXPECT_NE(text.find("**************663X"), std::string::npos);
  // The state holds the bytes as a backslash escape, and dumping to JSON doubles each backslash.
  EXPECT_NE(text.find("\\\\xFF\\\\xFE"), std::string::npos) << "typed bytes arrive escaped";

  const nlohmann::json state = nlohmann::json::parse(text);
  EXPECT_EQ(state["type"], "state");
  EXPECT_EQ(state["session"]["roster"], "roster.csv");
  EXPECT_EQ(state["session"]["expected"], 3);
  EXPECT_EQ(state["session"]["present"], 1);
  EXPECT_EQ(state["session"]["absent"], 2);
  // Both workstations count as connected, though the second one's login failed.
  EXPECT_EQ(state["session"]["workstationsConnected"], 2);
  EXPECT_EQ(state["candidates"][0]["status"], "present");
  EXPECT_TRUE(state["candidates"][0]["firstLogin"].is_string());
  // Candidate rows follow roster order; the second candidate has a note but no login, so
  // firstLogin is null.
  EXPECT_TRUE(state["candidates"][1]["firstLogin"].is_null());
  EXPECT_EQ(state["candidates"][1]["notes"][0]["text"], "请监考老师注意");
  EXPECT_EQ(state["workstations"][0]["state"], "logged-in");
  EXPECT_EQ(state["workstations"][0]["candidateNumber"], "2024001");
  EXPECT_TRUE(state["workstations"][0]["disconnectedAt"].is_null());
}

}  // namespace
// Candidates do swap the boxes: what is typed as a candidate number and is
// not one of the roster's may be an ID-card number, and the board never
// shows one whole, in its events or in the JSON pages read.
TEST_F(BoardLinkTest, ATypedNumberThatIsNotTheRostersIsShownMaskedExceptItsLastFour) {
  // Masking replaces all but the last four characters with asterisks. An 18-character number shows
  // 14 asterisks; a 7-character one shows 3. Four characters or fewer, or the roster's own number,
  // show whole.
  const struct {
    std::string_view request;
    std::string_view shown;
  } cases[] = {
      {"110101199003074477fg2024002", "**************4477"},  // the boxes swapped
      {"11010119900307663Xfg2024001", "**************663X"},
      {"9999999fg110101199003074477", "***9999"},
      {"123fg110101199003074477", "123"},                      // nothing to hide in four characters
      {"2024003fg110101199003079999", "2024003"},              // the roster's own number, whole
  };
  Open(1, "10.0.0.1");
  for (const auto& c : cases) {
    Send(1, c.request);
    link.Refresh();
    EXPECT_EQ(LastEvent().candidateNumber, c.shown) << c.request;
    const std::string json = DumpJson(StateJson(link.State(), now.wall));
    // The typed number is whatever precedes "fg". When it was masked, it must not appear whole
    // anywhere in the dumped state.
    const std::string typed(c.request.substr(0, c.request.find("fg")));
    if (typed != c.shown) {
      EXPECT_EQ(json.find(typed), std::string::npos) << c.request;
    }
  }
}

}  // namespace exam
