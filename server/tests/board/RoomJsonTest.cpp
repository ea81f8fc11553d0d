// The rooms' paths, the move body and what a projector is sent.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "board/RoomJson.h"
#include "board/RoomRoutes.h"

namespace exam {
namespace {

TEST(RoomRoutes, PathsAsTheBoardServesThem) {
  struct Case {
    std::string_view path;
    std::optional<RoomRoute> route;
    std::string_view room;
    std::string_view candidate;
  };
  const Case cases[] = {
      {"/rooms/第1考场", RoomRoute::PlanPage, "第1考场", ""},
      {"/rooms/第1考场/", RoomRoute::PlanPage, "第1考场", ""},
      {"/rooms/第1考场/projector", RoomRoute::ProjectorPage, "第1考场", ""},
      {"/rooms/第1考场/record", RoomRoute::RecordPage, "第1考场", ""},
      {"/api/rooms/第1考场/state", RoomRoute::State, "第1考场", ""},
      {"/api/rooms/第1考场/projector-state", RoomRoute::ProjectorState, "第1考场", ""},
      {"/api/rooms/第1考场/events", RoomRoute::Events, "第1考场", ""},
      {"/api/rooms/第1考场/exam-over", RoomRoute::ExamOver, "第1考场", ""},
      {"/api/exam-over", RoomRoute::ExamOver, "", ""},
      {"/api/rooms/reload", RoomRoute::ReloadPlan, "", ""},
      {"/api/candidates/2024001/move", RoomRoute::Move, "", "2024001"},
      {"/api/candidates/2024001/admit", RoomRoute::Admit, "", "2024001"},
      {"/api/candidates/2024001/release", std::nullopt, "", ""},
      {"/rooms/", std::nullopt, "", ""},
      {"/rooms/a/b/c", std::nullopt, "", ""},
      {"/rooms/a/print", std::nullopt, "", ""},
      {"/api/rooms/a/b/state", std::nullopt, "", ""},
      {"/api/rooms//state", std::nullopt, "", ""},
      {"/api/state", std::nullopt, "", ""},
  };
  for (const auto& [path, route, room, candidate] : cases) {
    const auto parsed = ParseRoomPath(path);
    ASSERT_EQ(parsed.has_value(), route.has_value()) << path;
    if (!parsed) continue;
    EXPECT_EQ(parsed->route, *route) << path;
    EXPECT_EQ(parsed->room, room) << path;
    EXPECT_EQ(parsed->candidateNumber, candidate) << path;
  }
}

TEST(RoomJson, AMoveNeedsARoomAndASeat) {
  struct Case {
    std::string_view body;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"room":"第1考场","seat":"31","reason":"机器死机"})", ""},
      {R"({"room":"第1考场","seat":"31"})", ""},
      {R"({"room":"第1考场"})", "seat is missing"},
      {R"({"room":"第1考场","seat":31})", "seat must be text"},
      {R"({"room":"","seat":"31"})", "room and seat must not be empty"},
      {R"([1,2])", "must be a JSON object"},
      {"not json", "must be a JSON object"},
      {"", "must be a JSON object"},
  };
  for (const auto& [body, error] : cases) {
    const MoveRequest request = ReadMoveRequest(body);
    if (error.empty()) {
      EXPECT_EQ(request.error, "") << body;
    } else {
      EXPECT_NE(request.error.find(error), std::string::npos) << body << ": " << request.error;
    }
  }
  const MoveRequest tooLong = ReadMoveRequest(R"({"room":"A","seat":"1","reason":")" + std::string(201, 'x') + "\"}");
  EXPECT_NE(tooLong.error.find("at most 200 characters"), std::string::npos);
  const MoveRequest chinese = ReadMoveRequest(R"({"room":"A","seat":"1","reason":")" + [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "机";
    return text;
  }() + "\"}");
  EXPECT_EQ(chinese.error, "") << "200 characters, 600 bytes";
}

TEST(RoomJson, TheProjectorGetsNoNamesOrAddressesUnlessAllowed) {
  RoomView room;
  room.name = "第1考场";
  SeatView seat;
  seat.seat = "05";
  seat.address = "127.0.1.5";
  seat.state = SeatState::WrongSeat;
  seat.candidateNumber = "2026010501";
  seat.name = "张伟";
  seat.occupantNumber = "2026010201";
  seat.occupantName = "李娜";
  seat.occupantAssignedSeat = {"第1考场", "02"};
  room.seatViews.push_back(seat);

  const std::string invigilators = RoomJson(room, RoomAudience::Invigilators).dump();
  for (const std::string_view shown : {"张伟", "李娜", "127.0.1.5", "wrong-seat", R"("occupantAssignedSeat":{"room":"第1考场","seat":"02"})"}) {
    EXPECT_NE(invigilators.find(shown), std::string::npos) << shown;
  }
  const std::string projector = RoomJson(room, RoomAudience::Projector).dump();
  for (const std::string_view hidden : {"张伟", "李娜", "127.0.1.5", "\"02\""}) {
    EXPECT_EQ(projector.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(projector.find("2026010201"), std::string::npos) << "candidate numbers stay";
  const std::string withNames = RoomJson(room, RoomAudience::ProjectorWithNames).dump();
  EXPECT_NE(withNames.find("李娜"), std::string::npos);
  EXPECT_EQ(withNames.find("127.0.1.5"), std::string::npos);
}

}  // namespace
}  // namespace exam
