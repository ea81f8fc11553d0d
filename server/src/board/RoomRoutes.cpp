/*
 * Matches a decoded path against the board's fixed room paths. The two exact paths are tried
 * first, then the /rooms/, /api/rooms/ and /api/candidates/ prefixes, each followed by a subject
 * and one last segment. Anything that does not match gives nullopt.
 */
#include "board/RoomRoutes.h"

namespace exam {
namespace {

constexpr std::string_view kRooms = "/rooms/";
constexpr std::string_view kApiRooms = "/api/rooms/";
constexpr std::string_view kApiCandidates = "/api/candidates/";

// "<subject>/<last>" with a subject free of slashes; nullopt otherwise.
std::optional<std::pair<std::string_view, std::string_view>> SubjectAndLast(std::string_view rest) {
  // Examples: "A1/state" gives ("A1", "state") and "A1/" gives ("A1", ""), while "A1", "/state"
  // and "A1/x/y" all give nullopt.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view last = rest.substr(slash + 1);
  if (last.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, slash), last};
}

}  // namespace

std::optional<RoomPath> ParseRoomPath(std::string_view path) {
  if (path == "/api/exam-over") return RoomPath{RoomRoute::ExamOver, {}, {}};
  // This has to be an exact match: "reload" contains no slash, so the /api/rooms/ branch would
  // refuse it.
  if (path == "/api/rooms/reload") return RoomPath{RoomRoute::ReloadPlan, {}, {}};
  if (path.starts_with(kRooms)) {
    const std::string_view rest = path.substr(kRooms.size());
    // Both "/rooms/A1" and "/rooms/A1/" give the plan page.
    if (!rest.empty() && rest.find('/') == std::string_view::npos) return RoomPath{RoomRoute::PlanPage, std::string(rest), {}};
    const auto parts = SubjectAndLast(rest);
    if (!parts) return std::nullopt;
    const std::string room(parts->first);
    if (parts->second.empty()) return RoomPath{RoomRoute::PlanPage, room, {}};
    if (parts->second == "projector") return RoomPath{RoomRoute::ProjectorPage, room, {}};
    if (parts->second == "record") return RoomPath{RoomRoute::RecordPage, room, {}};
    return std::nullopt;
  }
  if (path.starts_with(kApiRooms)) {
    const auto parts = SubjectAndLast(path.substr(kApiRooms.size()));
    if (!parts) return std::nullopt;
    const std::string room(parts->first);
    // An empty last segment, as in "/api/rooms/A1/", matches none of these.
    if (parts->second == "state") return RoomPath{RoomRoute::State, room, {}};
    if (parts->second == "projector-state") return RoomPath{RoomRoute::ProjectorState, room, {}};
    if (parts->second == "events") return RoomPath{RoomRoute::Events, room, {}};
    if (parts->second == "exam-over") return RoomPath{RoomRoute::ExamOver, room, {}};
    return std::nullopt;
  }
  if (path.starts_with(kApiCandidates)) {
    const auto parts = SubjectAndLast(path.substr(kApiCandidates.size()));
    if (!parts) return std::nullopt;
    if (parts->second == "move") return RoomPath{RoomRoute::Move, {}, std::string(parts->first)};
    if (parts->second == "admit") return RoomPath{RoomRoute::Admit, {}, std::string(parts->first)};
  }
  // A candidate path whose last segment is neither move nor admit also ends here.
  return std::nullopt;
}

}  // namespace exam
