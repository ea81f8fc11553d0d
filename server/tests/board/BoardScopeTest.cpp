/*
 * Tests deciding whose a board token is and what it may reach. IdentifyToken turns a presented
 * token into a scope: the centre, one room, or one room's projector. DecideAccess judges that
 * scope against a MatchRoute result, the method and the room of the candidate acted on, and
 * OwnPagePath gives the page a room-limited token is sent to. ParseRoomTokens reads an operator's
 * CSV of room tokens and reports the failing line through FileError. CompleteRoomTokens fills in
 * missing tokens, reusing those kept in the text RoomTokenFileText writes.
 */
#include "board/BoardScope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/FileProblem.h"

namespace exam {
namespace {

const std::string kRoom1 = "第1考场";
const std::string kRoom2 = "第2考场";

// Every case uses the same two rooms, each with a room token and a separate projector token. Only
// the centre token varies between cases.
BoardTokens Tokens(std::string centre) {
  return BoardTokens{std::move(centre),
                     {{kRoom1, "room1-token-000000", "room1-projector-00"}, {kRoom2, "room2-token-000000", "room2-projector-00"}}};
}

// Room and projector tokens map to their room whatever the centre token is. With a centre token
// set, anything else is refused, including an empty token, a one-character-short prefix and the
// token with a trailing space, so matching is whole-string with no trimming.
TEST(BoardScope, TokensNameTheirScope) {
  const struct {
    std::string_view centre;
    std::string_view presented;
    std::optional<TokenKind> kind;  // nullopt: refused
    std::string_view room;
  } cases[] = {
      {"centre-token", "centre-token", TokenKind::Centre, ""},
      {"centre-token", "room1-token-000000", TokenKind::Room, "第1考场"},
      {"centre-token", "room2-projector-00", TokenKind::Projector, "第2考场"},
      {"centre-token", "", std::nullopt, ""},
      {"centre-token", "room1-token-00000", std::nullopt, ""},  // a prefix is not the token
      {"centre-token", "centre-token ", std::nullopt, ""},
      // On loopback no token is needed, and a room's token still limits.
      {"", "", TokenKind::Centre, ""},
      {"", "anything", TokenKind::Centre, ""},
      {"", "room1-token-000000", TokenKind::Room, "第1考场"},
      {"", "room1-projector-00", TokenKind::Projector, "第1考场"},
  };
  for (const auto& c : cases) {
    // A fresh BoardTokens is built per case because the centre token differs from case to case.
    const auto scope = IdentifyToken(Tokens(std::string(c.centre)), c.presented);
    ASSERT_EQ(scope.has_value(), c.kind.has_value()) << c.centre << " / " << c.presented;
    if (!scope) continue;
    EXPECT_EQ(scope->kind, *c.kind) << c.presented;
    EXPECT_EQ(scope->room, c.room) << c.presented;
  }
}

// Each row gives one path and method and the expected decision for the centre, room 1's token and
// room 1's projector token. ToOwnPage appears only for the centre page, where a room-limited token
// is redirected rather than refused.
TEST(BoardScope, AccessByTokenKindPathAndMethod) {
  const BoardScope centre{TokenKind::Centre, {}, "c"};
  const BoardScope room1{TokenKind::Room, kRoom1, "r"};
  const BoardScope projector1{TokenKind::Projector, kRoom1, "p"};
  constexpr auto A = AccessDecision::Allow;
  constexpr auto F = AccessDecision::Forbidden;
  constexpr auto O = AccessDecision::ToOwnPage;
  const struct {
    std::string_view path;
    bool isPost;
    // The room the acted-on candidate sits in, passed to DecideAccess as given. It is empty when
    // the candidate is unknown or in no room, and then only the centre is allowed.
    std::string_view subjectRoom;
    AccessDecision centre, room, projector;
  } cases[] = {
      // The centre's own paths.
      {"/", false, "", A, O, O},
      {"/index.html", false, "", A, O, O},
      {"/api/state", false, "", A, F, F},
      {"/api/events", false, "", A, F, F},
      {"/attendance.csv", false, "", A, F, F},
      {"/api/alerts/3/dismiss", true, "", A, F, F},
      {"/api/exam-over", true, "", A, F, F},
      {"/api/rooms/reload", true, "", A, F, F},
      // Page assets hold no state.
      {"/room.js", false, "", A, A, A},
      {"/favicon.svg", false, "", A, A, A},
      {"/room.js", true, "", A, F, F},
      // The room's own pages and data.
      {"/rooms/第1考场", false, "", A, A, F},
      {"/rooms/第1考场/record", false, "", A, A, F},
      {"/rooms/第1考场/projector", false, "", A, A, A},
      {"/api/rooms/第1考场/state", false, "", A, A, F},
      {"/api/rooms/第1考场/projector-state", false, "", A, A, A},
      {"/api/rooms/第1考场/events", false, "", A, A, A},
      {"/api/rooms/第1考场/projector-state", true, "", A, A, F},
      {"/api/rooms/第1考场/exam-over", true, "", A, A, F},
      // Another room's.
      {"/rooms/第2考场", false, "", A, F, F},
      {"/rooms/第2考场/projector", false, "", A, F, F},
      {"/api/rooms/第2考场/state", false, "", A, F, F},
      {"/api/rooms/第2考场/projector-state", false, "", A, F, F},
      {"/api/rooms/第2考场/events", false, "", A, F, F},
      {"/api/rooms/第2考场/exam-over", true, "", A, F, F},
      // Candidates: only the room's own.
      {"/api/candidates/001/release", true, "第1考场", A, A, F},
      {"/api/candidates/001/note", true, "第1考场", A, A, F},
      {"/api/candidates/001/move", true, "第1考场", A, A, F},
      {"/api/candidates/001/admit", true, "第1考场", A, A, F},
      {"/api/candidates/002/release", true, "第2考场", A, F, F},
      {"/api/candidates/002/move", true, "第2考场", A, F, F},
      {"/api/candidates/009/note", true, "", A, F, F},  // unknown, or in no room
      // Unknown paths under the data prefixes.
      {"/api/nothing", false, "", A, F, F},
      {"/rooms/第1考场/nothing", false, "", A, F, F},
  };
  // The same match is judged for all three scopes, so the three expected values in a row differ by
  // scope alone.
  for (const auto& c : cases) {
    const auto segments = SplitPath(c.path);
    ASSERT_TRUE(segments) << c.path;
    const RouteMatch match = MatchRoute(*segments, c.isPost);
    EXPECT_EQ(DecideAccess(centre, match, c.isPost, c.subjectRoom), c.centre) << "centre " << c.path;
    EXPECT_EQ(DecideAccess(room1, match, c.isPost, c.subjectRoom), c.room) << "room " << c.path;
    EXPECT_EQ(DecideAccess(projector1, match, c.isPost, c.subjectRoom), c.projector) << "projector " << c.path;
  }
}

// The room name becomes one percent-encoded segment: the UTF-8 bytes of non-ASCII characters and
// the space in "A 1" are written as %XX, and the projector scope adds /projector.
TEST(BoardScope, OwnPageIsThePercentEncodedRoom) {
  EXPECT_EQ(OwnPagePath(BoardScope{TokenKind::Room, "第1考场", "t"}), "/rooms/%E7%AC%AC1%E8%80%83%E5%9C%BA");
  EXPECT_EQ(OwnPagePath(BoardScope{TokenKind::Projector, "A 1", "t"}), "/rooms/A%201/projector");
}

TEST(BoardScope, RoomTokenFiles) {
  const std::vector<std::string> rooms = {kRoom1, kRoom2};
  // The UTF-8 byte order mark, the CRLF line ends and the spaces around the token are all dropped;
  // the header mixes a Chinese room column with an English token column.
  const auto read = ParseRoomTokens("\xEF\xBB\xBF考场,token\r\n第1考场, abcdefghijklmnop1 \r\n", rooms);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].room, kRoom1);
  EXPECT_EQ(read[0].token, "abcdefghijklmnop1");
  // GBK, English header in any case, columns in any order.
  const auto gbk = ParseRoomTokens("Token,ROOM\n" "abcdefghijklmnop2,\xB5\xDA" "2\xBF\xBC\xB3\xA1\n", rooms);
  // The GBK room cell must come back equal to kRoom2, so a GBK file is converted before its rooms
  // are compared with the plan.
  ASSERT_EQ(gbk.size(), 1U);
  EXPECT_EQ(gbk[0].room, kRoom2);

  const struct {
    std::string_view text;
    int line;
    std::string_view reason;
  } bad[] = {
      {"room,key\n第1考场,abcdefghijklmnop1\n", 1, "header"},
      {"room,token\n第3考场,abcdefghijklmnop1\n", 2, "not in the room plan"},
      {"room,token\n第1考场,abcdefghijklmnop1\n第1考场,abcdefghijklmnop2\n", 3, "given twice"},
      {"room,token\n第1考场,abcdefghijklmnop1\n第2考场,abcdefghijklmnop1\n", 3, "another room's"},
      {"room,token\n第1考场,short\n", 2, "at least 16"},
      {"room,token\n第1考场,abcdefghij&klmnop1\n", 2, "printable ASCII"},
      {"room,token\n,abcdefghijklmnop1\n", 2, "empty room"},
      {"", 0, "no header"},
  };
  for (const auto& c : bad) {
    // ParseRoomTokens must throw FileError. Returning at all fails the case, and any other
    // exception leaves the loop and fails the test.
    try {
      ParseRoomTokens(c.text, rooms);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const FileError& error) {
      EXPECT_EQ(error.Line(), c.line) << c.text;
      EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.Reason();
    }
  }
}

// Generated tokens are 32 characters, and a room's projector token differs from its room token.
// The kept text lists each room's links with ?token=, and parsing it back returns the same tokens.
TEST(BoardScope, KeptTokensAreReusedAndTheOperatorsWin) {
  const std::vector<std::string> rooms = {kRoom1, kRoom2};
  const auto first = CompleteRoomTokens(rooms, {}, "");
  ASSERT_EQ(first.size(), 2U);
  for (const RoomTokens& room : first) {
    EXPECT_EQ(room.token.size(), 32U);
    EXPECT_EQ(room.projectorToken.size(), 32U);
    EXPECT_NE(room.token, room.projectorToken);
  }
  // The second argument lists base addresses. Each room's link is the base, then the encoded room
  // path, then its token as a query.
  const std::string kept = RoomTokenFileText(first, {"http://exam:19731"});
  EXPECT_NE(kept.find("http://exam:19731/rooms/%E7%AC%AC1%E8%80%83%E5%9C%BA?token=" + first[0].token), std::string::npos);
  EXPECT_NE(kept.find("/projector?token=" + first[1].projectorToken), std::string::npos);

  const auto again = CompleteRoomTokens(rooms, {}, kept);
  ASSERT_EQ(again.size(), 2U);
  EXPECT_EQ(again[0].token, first[0].token);
  EXPECT_EQ(again[1].projectorToken, first[1].projectorToken);

  // A room's name line deleted by hand: its tokens are not taken for another room's.
  const std::string withoutRoom2 = kept.substr(0, kept.find("room=" + kRoom2)) +
                                   kept.substr(kept.find("room=" + kRoom2) + ("room=" + kRoom2 + "\n").size());
  const auto renewed = CompleteRoomTokens(rooms, {}, withoutRoom2);
  EXPECT_EQ(renewed[0].token, first[0].token);
  EXPECT_EQ(renewed[0].projectorToken, first[0].projectorToken);
  EXPECT_NE(renewed[1].token, first[1].token);

  // An operator's token replaces the kept one for that room only. Its empty projector token leaves
  // the kept projector token in place.
  const auto given = CompleteRoomTokens(rooms, {{kRoom2, "operators-token-2", {}}}, kept);
  EXPECT_EQ(given[0].token, first[0].token);
  EXPECT_EQ(given[1].token, "operators-token-2");
  EXPECT_EQ(given[1].projectorToken, first[1].projectorToken);
}

}  // namespace
}  // namespace exam
