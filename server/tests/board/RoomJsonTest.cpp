// The move body and what a projector is sent.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "board/RoomJson.h"

namespace exam {
namespace {

// An empty expected error means the body is accepted. Otherwise the message must contain the
// expected text. The reason is optional, a numeric seat is refused, and non-objects, invalid text
// and an empty body all get the same error.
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
  // 201 characters of reason exceed the 200-character limit.
  const MoveRequest tooLong = ReadMoveRequest(R"({"room":"A","seat":"1","reason":")" + std::string(201, 'x') + "\"}");
  EXPECT_NE(tooLong.error.find("at most 200 characters"), std::string::npos);
  // 200 copies of a three-byte UTF-8 character, 600 bytes, are accepted, so the limit counts
  // characters rather than bytes.
  const MoveRequest chinese = ReadMoveRequest(R"({"room":"A","seat":"1","reason":")" + [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "机";
    return text;
  }() + "\"}");
  EXPECT_EQ(chinese.error, "") << "200 characters, 600 bytes";
}

// One seat in the wrong-seat state whose occupant is assigned elsewhere, so every field the
// audiences differ on is set.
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
  // The projector sees neither name, the address, nor the occupant's assigned seat "02", but
  // candidate numbers stay.
  const std::string projector = RoomJson(room, RoomAudience::Projector).dump();
  for (const std::string_view hidden : {"张伟", "李娜", "127.0.1.5", "\"02\""}) {
    EXPECT_EQ(projector.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(projector.find("2026010201"), std::string::npos) << "candidate numbers stay";
  // Names are allowed here, yet the address stays hidden.
  const std::string withNames = RoomJson(room, RoomAudience::ProjectorWithNames).dump();
  EXPECT_NE(withNames.find("李娜"), std::string::npos);
  EXPECT_EQ(withNames.find("127.0.1.5"), std::string::npos);
}

}  // namespace
}  // namespace exam
