/*
 * Turns room, seat and seating-action views into the board's JSON, and reads the body of a move
 * request. The audience decides what a seat shows: the plain projector gets empty names, the
 * projector with names keeps them, and only invigilators get addresses, login places and lateness.
 * RoomsJson and RoomStateJson assemble the same RoomJson and SeatingActionJson pieces.
 * ReadMoveRequest never throws and reports problems in its error field.
 */
#include "board/RoomJson.h"

#include "common/TextEncoding.h"

namespace exam {
namespace {

using nlohmann::json;

// This limit is checked for room and seat as well as for reason.
constexpr std::size_t kMaxReasonCharacters = 200;

// A missing time is written as null, so the key is always present.
json TimeJson(const std::optional<WallTime>& time) { return time ? json(FormatIsoTimestamp(*time)) : json(nullptr); }

json OptionalNumber(const std::optional<int>& number) { return number ? json(*number) : json(nullptr); }

std::size_t CountCharacters(std::string_view utf8) {
  std::size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives code points:
  // "é" is C3 A9 and counts as 1.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

json SeatKeyJson(const SeatKey& seat) {
  // An empty key becomes JSON null.
  return seat.Empty() ? json() : json{{"room", seat.room}, {"seat", seat.seat}};
}

}  // namespace

json SeatJson(const SeatView& seat, RoomAudience audience) {
  // names is true for Invigilators and ProjectorWithNames. For Projector the name keys stay but
  // hold empty text, and the numbers are kept for every audience.
  const bool names = audience != RoomAudience::Projector;
  const bool invigilators = audience == RoomAudience::Invigilators;
  json result = {{"seat", seat.seat},
                 {"row", OptionalNumber(seat.row)},
                 {"column", OptionalNumber(seat.column)},
                 {"state", ToString(seat.state)},
                 {"candidateNumber", seat.candidateNumber},
                 {"name", names ? seat.name : std::string()},
                 {"occupantNumber", seat.occupantNumber},
                 {"occupantName", names ? seat.occupantName : std::string()},
                 {"since", TimeJson(seat.since)}};
  if (invigilators) {
    result["address"] = seat.address;
    result["occupantAssignedSeat"] = SeatKeyJson(seat.occupantAssignedSeat);
    result["candidateLoggedInAt"] = SeatKeyJson(seat.candidateLoggedInAt);
    result["candidateLoggedInAddress"] = seat.candidateLoggedInAddress;
    result["firstLogin"] = TimeJson(seat.firstLogin);
    result["late"] = seat.refusedAsLate;
  }
  return result;
}

json RoomJson(const RoomView& room, RoomAudience audience) {
  json seats = json::array();
  for (const SeatView& seat : room.seatViews) seats.push_back(SeatJson(seat, audience));
  return {{"name", room.name},
          {"examOverAt", TimeJson(room.examOverAt)},
          {"counts",
           {{"seats", room.seats},
            {"assigned", room.assigned},
            {"present", room.present},
            {"absent", room.absent},
            {"wrongSeats", room.wrongSeats},
            {"down", room.down},
            {"finished", room.finished}}},
          {"seats", std::move(seats)}};
}

json SeatingActionJson(const SeatingAction& action) {
  return {{"time", FormatIsoTimestamp(action.time)},
          {"kind", ToString(action.kind)},
          {"candidateNumber", action.candidateNumber},
          {"room", action.room},
          {"text", action.text},
          {"by", action.actor},
          {"from", SeatKeyJson(action.from)},
          {"to", SeatKeyJson(action.to)}};
}

json RoomsJson(const std::vector<RoomView>& rooms, const std::vector<std::string>& unplanned,
               const std::vector<SeatingAction>& actions) {
  json roomList = json::array();
  // RoomsJson always writes its rooms for invigilators.
  for (const RoomView& room : rooms) roomList.push_back(RoomJson(room, RoomAudience::Invigilators));
  json actionList = json::array();
  for (const SeatingAction& action : actions) actionList.push_back(SeatingActionJson(action));
  return {{"rooms", std::move(roomList)}, {"unplannedWorkstations", unplanned}, {"seatingActions", std::move(actionList)}};
}

json RoomStateJson(const RoomView& room, const std::vector<SeatingAction>& actions, RoomAudience audience,
                   WallTime now) {
  json result = {{"type", "room"},
                 {"now", FormatIsoTimestamp(now)},
                 {"audience", audience == RoomAudience::Invigilators ? "invigilators" : "projector"},
                 {"room", RoomJson(room, audience)}};
  // Projector audiences get no seatingActions key at all.
  if (audience == RoomAudience::Invigilators) {
    json actionList = json::array();
    for (const SeatingAction& action : actions) {
      // Exam over for the whole centre has no room; it concerns every room.
      if (action.room == room.name || (action.kind == SeatingActionKind::ExamOver && action.room.empty())) {
        actionList.push_back(SeatingActionJson(action));
      }
    }
    result["seatingActions"] = std::move(actionList);
  }
  return result;
}

MoveRequest ReadMoveRequest(std::string_view body) {
  MoveRequest request;
  // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
  const json parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    request.error = "the body must be a JSON object with room and seat";
    return request;
  }
  // Every field is checked even after an earlier one has failed, so error ends up holding the
  // message of the last field that failed. Reason may be absent or null.
  for (const auto& [field, target, required] : {std::tuple{"room", &request.room, true},
                                                 std::tuple{"seat", &request.seat, true},
                                                 std::tuple{"reason", &request.reason, false}}) {
    const auto found = parsed.find(field);
    if (found == parsed.end() || found->is_null()) {
      if (required) request.error = std::string(field) + " is missing";
      continue;
    }
    if (!found->is_string()) {
      request.error = std::string(field) + " must be text";
      continue;
    }
    *target = found->get<std::string>();
    if (!IsValidUtf8(*target) || CountCharacters(*target) > kMaxReasonCharacters) {
      request.error = std::string(field) + " must be UTF-8 of at most 200 characters";
    }
  }
  // Empty strings pass the loop and are refused here, but only when nothing else has failed. An
  // empty reason is allowed.
  if (request.error.empty() && (request.room.empty() || request.seat.empty())) {
    request.error = "room and seat must not be empty";
  }
  return request;
}

}  // namespace exam
