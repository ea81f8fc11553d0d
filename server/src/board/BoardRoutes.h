#pragma once

// Every path the board answers, in one table: the method, the path's
// segments (a `{room}`, `{candidate}`, `{alert}` or `{file}` segment takes
// any one segment), what answers it, and who may call it. A path is split at its
// slashes first and each segment decoded after, so a room named "A/B 楼" is
// one segment, "A%2FB%20%E6%A5%BC".
//
//   GET  /  /index.html                      the centre's page (a room's token: its room's page)
//   GET  /api/state  /api/events  /attendance.csv
//   POST /api/candidates/<n>/release|note|move|admit  /api/alerts/<id>/dismiss
//   POST /api/exam-over  /api/rooms/reload  /api/rooms/<room>/exam-over
//   GET  /rooms/<room>  /rooms/<room>/projector  /rooms/<room>/record
//   GET  /api/rooms/<room>/state|projector-state|events
//   GET  /<file>                              the pages' scripts, styles and icon

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

enum class RouteMethod { Get, Post };  // a GET route answers HEAD too

enum class RouteHandler {
  CentrePage,
  Asset,
  State,
  Events,
  Attendance,
  Release,
  Note,
  Move,
  Admit,
  DismissAlert,
  ExamOver,  // the whole centre, or the route's room
  ReloadPlan,
  RoomPage,
  ProjectorPage,
  RecordPage,
  RoomState,
  ProjectorState,
  RoomEvents,
};

// Who besides the whole centre's token may call a route.
enum class RouteAccess {
  Centre,      // nobody else
  Room,        // the route's room's invigilators
  Projector,   // the route's room's invigilators and its projector
  Candidate,   // the invigilators of the room the candidate sits in
  Anyone,      // page files, which hold no state
};

struct Route {
  RouteMethod method;
  std::array<std::string_view, 4> segments;  // unused ones empty
  RouteHandler handler;
  RouteAccess access;
};

// A path's segments, each percent-decoded; nullopt for a path that does not
// start with "/", a broken escape or a segment that is not UTF-8. "/" has no
// segments; one trailing slash is dropped.
std::optional<std::vector<std::string>> SplitPath(std::string_view rawPath);

struct RouteMatch {
  const Route* route = nullptr;  // null: no route has these segments
  bool methodAllowed = false;    // false: the route wants the other method
  std::string room;
  std::string candidate;
  std::string alert;
  std::string file;  // a page file's name
};
RouteMatch MatchRoute(const std::vector<std::string>& segments, bool isPost);

}  // namespace exam
