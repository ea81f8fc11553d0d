// The board's route table: a path is split, then each segment decoded, so a
// room's name may hold any character; the method picks among routes.
#include "board/BoardRoutes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace exam {
namespace {

// Each case splits a path, matches it with the method flag, then checks the handler, whether the
// method is allowed, and the room, candidate and alert captured from the segments.
TEST(BoardRoutes, PathsAsTheBoardServesThem) {
  using H = RouteHandler;
  struct Case {
    std::string_view path;
    // The method reaches MatchRoute only as this flag. A route found with the wrong method is
    // still returned, with methodAllowed false.
    bool isPost;
    std::optional<RouteHandler> handler;  // none: no route has these segments
    bool methodAllowed;
    // Each captured field holds the decoded segment, and is empty where the route captures none.
    // "20%2F24" comes back as "20/24" because decoding follows the split, so an encoded slash
    // never separates segments.
    std::string_view room;
    std::string_view candidate;
    std::string_view alert;
  };
  // "/api/rooms/reload" as POST is ReloadPlan, but "/api/rooms/reload/state" is RoomState for a
  // room named reload: the segment count, not the word, picks the route.
  const Case cases[] = {
      {"/", false, H::CentrePage, true, "", "", ""},
      {"/index.html", false, H::CentrePage, true, "", "", ""},
      {"/board.js", false, H::Asset, true, "", "", ""},
      {"/attendance.csv", false, H::Attendance, true, "", "", ""},
      {"/api/state", false, H::State, true, "", "", ""},
      {"/api/events", false, H::Events, true, "", "", ""},
      {"/rooms/第1考场", false, H::RoomPage, true, "第1考场", "", ""},
      {"/rooms/第1考场/", false, H::RoomPage, true, "第1考场", "", ""},
      {"/rooms/第1考场/projector", false, H::ProjectorPage, true, "第1考场", "", ""},
      {"/rooms/第1考场/record", false, H::RecordPage, true, "第1考场", "", ""},
      {"/api/rooms/第1考场/state", false, H::RoomState, true, "第1考场", "", ""},
      {"/api/rooms/第1考场/projector-state", false, H::ProjectorState, true, "第1考场", "", ""},
      {"/api/rooms/第1考场/events", false, H::RoomEvents, true, "第1考场", "", ""},
      {"/api/rooms/第1考场/exam-over", true, H::ExamOver, true, "第1考场", "", ""},
      {"/api/exam-over", true, H::ExamOver, true, "", "", ""},
      {"/api/rooms/reload", true, H::ReloadPlan, true, "", "", ""},
      {"/api/candidates/2024001/move", true, H::Move, true, "", "2024001", ""},
      {"/api/candidates/2024001/admit", true, H::Admit, true, "", "2024001", ""},
      {"/api/candidates/2024001/release", true, H::Release, true, "", "2024001", ""},
      {"/api/candidates/2024001/note", true, H::Note, true, "", "2024001", ""},
      {"/api/alerts/17/dismiss", true, H::DismissAlert, true, "", "", "17"},
      // Names that need encoding are one segment each.
      {"/rooms/A%2FB%20%E6%A5%BC", false, H::RoomPage, true, "A/B 楼", "", ""},
      {"/api/rooms/100%25%20%E6%A5%BC/state", false, H::RoomState, true, "100% 楼", "", ""},
      {"/api/rooms/reload/state", false, H::RoomState, true, "reload", "", ""},
      {"/api/candidates/20%2F24/note", true, H::Note, true, "", "20/24", ""},
      // The other method: the route, not allowed.
      {"/api/candidates/2024001/release", false, H::Release, false, "", "2024001", ""},
      {"/api/state", true, H::State, false, "", "", ""},
      {"/room.js", true, H::Asset, false, "", "", ""},
      // No route.
      {"/rooms/a/b/c", false, std::nullopt, false, "", "", ""},
      {"/rooms/a/print", false, std::nullopt, false, "", "", ""},
      {"/api/rooms/a/b/state", false, std::nullopt, false, "", "", ""},
      {"/api/rooms//state", false, std::nullopt, false, "", "", ""},
      {"/api/candidates//release", true, std::nullopt, false, "", "", ""},
      {"/api/candidates/2024001/dismiss", true, std::nullopt, false, "", "", ""},
      {"/api/alerts/17/release", true, std::nullopt, false, "", "", ""},
      {"/api/nothing", false, std::nullopt, false, "", "", ""},
  };
  for (const Case& c : cases) {
    const auto segments = SplitPath(c.path);
    // ASSERT ends the test at once, since every path in the table is meant to split and there
    // would be no segments to match.
    ASSERT_TRUE(segments) << c.path;
    const RouteMatch match = MatchRoute(*segments, c.isPost);
    // When no route is expected, the route pointer must be null and the remaining fields are not
    // compared, so their values in the no-route rows go unchecked.
    ASSERT_EQ(match.route != nullptr, c.handler.has_value()) << c.path;
    if (match.route == nullptr) continue;
    EXPECT_EQ(match.route->handler, *c.handler) << c.path;
    EXPECT_EQ(match.methodAllowed, c.methodAllowed) << c.path;
    EXPECT_EQ(match.room, c.room) << c.path;
    EXPECT_EQ(match.candidate, c.candidate) << c.path;
    EXPECT_EQ(match.alert, c.alert) << c.path;
  }
}

// SplitPath refuses these: the empty path, a path without a leading slash, a percent sign not
// followed by two hex digits ("%zz", "%4"), and escapes whose bytes are not complete UTF-8 ("%FF",
// or "%E6%A5", which starts a three-byte sequence and stops after two).
TEST(BoardRoutes, PathsThatCannotBeSplit) {
  for (const std::string_view path : {"", "api/state", "/api/%zz", "/rooms/%4", "/rooms/%FF", "/rooms/%E6%A5"}) {
    EXPECT_FALSE(SplitPath(path)) << path;
  }
}

}  // namespace
}  // namespace exam
