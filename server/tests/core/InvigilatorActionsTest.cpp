// What invigilators do from the board reaches the session's listeners, and so
// the audit log, with the invigilator's address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AuditLine.h"
#include "core/ExamSession.h"

#include "SessionTestSupport.h"

namespace exam {
namespace {

using namespace std::chrono_literals;

const Roster& TestRoster() {
  static const Roster roster = Roster::Parse(
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n");
  return roster;
}

using session_test::At;
using session_test::EventLog;

class InvigilatorActions : public ::testing::Test {
 protected:
  InvigilatorActions() { session.Subscribe(log); }

  EventLog log;
  // Declared after log, so log exists before the session is built. The empty braces give the
  // default policy.
  ExamSession session{TestRoster(), {}, "roster.csv", At(0s).wall};
};

TEST_F(InvigilatorActions, ANoteOnAKnownCandidateIsAnAuditLineWithTheInvigilatorsAddress) {
  EXPECT_TRUE(session.AddNote("2024002", "按了信息有误，已举手", "192.168.9.7", At(5s)));
  ASSERT_EQ(log.events.size(), 1U);
  const SessionEvent& event = log.events[0];
  EXPECT_EQ(event.kind, SessionEventKind::NoteAdded);
  EXPECT_EQ(event.actorAddress, "192.168.9.7");
  EXPECT_EQ(event.candidateNumber, "2024002");
  EXPECT_EQ(event.name, "李娜");
  EXPECT_EQ(event.time, At(5s).wall);

  // AuditEntryFor turns the event into an audit line. For a note, both detail and text carry the
  // note itself.
  const auto entry = AuditEntryFor(event);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->result, "noted");
  EXPECT_EQ(entry->reason, "note");
  EXPECT_EQ(entry->detail, "按了信息有误，已举手");
  EXPECT_EQ(entry->text, "按了信息有误，已举手");
  EXPECT_EQ(entry->actorAddress, "192.168.9.7");
  // A note is not an accepted login.
  EXPECT_FALSE(entry->Accepted());

  // A candidate number not on the roster makes AddNote return false and emit no event.
  EXPECT_FALSE(session.AddNote("2024999", "x", "192.168.9.7", At(6s)));
  EXPECT_EQ(log.events.size(), 1U) << "an unknown candidate records nothing";
}

TEST_F(InvigilatorActions, ADismissedAlertIsAnAuditLineAndChangesNothingElse) {
  const SessionSnapshot before = session.Snapshot(At(1s));
  session.RecordAlertDismissed("alert 3: second seat 2024001 at 10.0.0.9", "192.168.9.7", At(5s));
  ASSERT_EQ(log.events.size(), 1U);
  EXPECT_EQ(log.events[0].kind, SessionEventKind::AlertDismissed);
  const auto entry = AuditEntryFor(log.events[0]);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->result, "dismissed");
  EXPECT_EQ(entry->reason, "alert dismissed");
  // For a dismissal, the invigilator's address appears as peerAddress, whereas the note above
  // checks actorAddress.
  EXPECT_EQ(entry->peerAddress, "192.168.9.7");
  EXPECT_EQ(entry->detail, "alert 3: second seat 2024001 at 10.0.0.9");
  // Dismissing an alert leaves the candidates' counts as they were.
  EXPECT_EQ(session.Snapshot(At(1s)).absent, before.absent);
}

TEST_F(InvigilatorActions, NotesAndDismissalsDoNotCountAsLoginsWhenTheLogIsReadBack) {
  session.AddNote("2024001", "迟到十分钟", "192.168.9.7", At(5s));
  session.RecordAlertDismissed("alert 1", "192.168.9.7", At(6s));
  // Reading the events back gives two consistent audit lines, and DurableLogins finds no login
  // among them.
  const SessionReplay replay = log.Replay();
  EXPECT_TRUE(replay.Consistent());
  EXPECT_EQ(replay.lines.size(), 2U);
  EXPECT_TRUE(DurableLogins(replay).empty());
}

}  // namespace
}  // namespace exam
