#pragma once

// The board's paths for rooms, as a pure function of the decoded path so
// that they are tested as a table:
//   GET  /rooms/<room>, /rooms/<room>/projector, /rooms/<room>/record   pages
//   GET  /api/rooms/<room>/state, /api/rooms/<room>/projector-state     JSON
//   GET  /api/rooms/<room>/events                                       push channel
//   POST /api/candidates/<number>/move, /api/candidates/<number>/admit
//   POST /api/rooms/<room>/exam-over, /api/exam-over (the whole centre)
//   POST /api/rooms/reload                                              plan read again

#include <optional>
#include <string>
#include <string_view>

namespace exam {

enum class RoomRoute {
  PlanPage,
  ProjectorPage,
  RecordPage,
  State,
  ProjectorState,
  Events,
  Move,
  Admit,
  ExamOver,        // `room` empty: the whole centre
  ReloadPlan,
};

struct RoomPath {
  RoomRoute route = RoomRoute::PlanPage;
  std::string room;             // decoded UTF-8
  std::string candidateNumber;  // for Move and Admit

  bool IsAction() const {
    return route == RoomRoute::Move || route == RoomRoute::Admit || route == RoomRoute::ExamOver ||
           route == RoomRoute::ReloadPlan;
  }
  bool IsPage() const {
    return route == RoomRoute::PlanPage || route == RoomRoute::ProjectorPage || route == RoomRoute::RecordPage;
  }
};

std::optional<RoomPath> ParseRoomPath(std::string_view path);

}  // namespace exam
