/*
 * Splits a request path into percent-decoded segments and matches them against a fixed route
 * table. Segments that fall on placeholders are captured as the room, candidate, alert or file.
 * Routes are tried in table order, and the first one with the request's method wins. If only a
 * route of the other method fits, that route is still returned without methodAllowed being set, so
 * the request can be answered with 405 rather than 404.
 */
#include "board/BoardRoutes.h"

#include "board/BoardAccess.h"
#include "common/TextEncoding.h"

namespace exam {
namespace {

using M = RouteMethod;
using H = RouteHandler;
using A = RouteAccess;

// Order matters: "index.html" and "attendance.csv" come before the single-segment "{file}"
// pattern, which would otherwise capture them. The route with no segments serves "/".
constexpr Route kRoutes[] = {
    {M::Get, {}, H::CentrePage, A::Centre},
    {M::Get, {"index.html"}, H::CentrePage, A::Centre},
    {M::Get, {"attendance.csv"}, H::Attendance, A::Centre},
    {M::Get, {"{file}"}, H::Asset, A::Anyone},
    {M::Get, {"api", "state"}, H::State, A::Centre},
    {M::Get, {"api", "events"}, H::Events, A::Centre},
    {M::Post, {"api", "exam-over"}, H::ExamOver, A::Centre},
    {M::Post, {"api", "candidates", "{candidate}", "release"}, H::Release, A::Candidate},
    {M::Post, {"api", "candidates", "{candidate}", "note"}, H::Note, A::Candidate},
    {M::Post, {"api", "candidates", "{candidate}", "move"}, H::Move, A::Candidate},
    {M::Post, {"api", "candidates", "{candidate}", "admit"}, H::Admit, A::Candidate},
    {M::Post, {"api", "alerts", "{alert}", "dismiss"}, H::DismissAlert, A::Centre},
    {M::Post, {"api", "rooms", "reload"}, H::ReloadPlan, A::Centre},
    {M::Get, {"api", "rooms", "{room}", "state"}, H::RoomState, A::Room},
    {M::Get, {"api", "rooms", "{room}", "projector-state"}, H::ProjectorState, A::Projector},
    {M::Get, {"api", "rooms", "{room}", "events"}, H::RoomEvents, A::Projector},
    {M::Post, {"api", "rooms", "{room}", "exam-over"}, H::ExamOver, A::Room},
    {M::Get, {"rooms", "{room}"}, H::RoomPage, A::Room},
    {M::Get, {"rooms", "{room}", "projector"}, H::ProjectorPage, A::Projector},
    {M::Get, {"rooms", "{room}", "record"}, H::RecordPage, A::Room},
};

// Counts patterns up to the first empty one, so the unused slots of a shorter route are not
// counted.
std::size_t SegmentCount(const Route& route) {
  std::size_t count = 0;
  while (count < route.segments.size() && !route.segments[count].empty()) ++count;
  return count;
}

// The captures of `route` when the segments fit it.
std::optional<RouteMatch> Fit(const Route& route, const std::vector<std::string>& segments) {
  // A route fits only paths with exactly its number of segments.
  if (SegmentCount(route) != segments.size()) return std::nullopt;
  RouteMatch match;
  match.route = &route;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view pattern = route.segments[i];
    const std::string& segment = segments[i];
    if (pattern.front() != '{') {
      if (segment != pattern) return std::nullopt;
      continue;
    }
    // A placeholder never captures an empty segment, such as the one between the slashes of "//".
    if (segment.empty()) return std::nullopt;
    if (pattern == "{room}") match.room = segment;
    if (pattern == "{candidate}") match.candidate = segment;
    if (pattern == "{alert}") match.alert = segment;
    if (pattern == "{file}") match.file = segment;
  }
  return match;
}

}  // namespace

std::optional<std::vector<std::string>> SplitPath(std::string_view rawPath) {
  // Only one trailing slash is dropped, so "/rooms/A/" fits like "/rooms/A", and "/" gives no
  // segments and fits the root route.
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  std::string_view rest = rawPath.substr(1);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string> segments;
  if (rest.empty()) return segments;
  while (true) {
    const std::size_t slash = rest.find('/');
    // Each segment is decoded on its own, so an encoded slash ("%2F") stays inside its segment. An
    // undecodable or non-UTF-8 segment rejects the whole path.
    const auto segment = PercentDecode(rest.substr(0, slash), false);
    if (!segment || !IsValidUtf8(*segment)) return std::nullopt;
    segments.push_back(*segment);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

RouteMatch MatchRoute(const std::vector<std::string>& segments, bool isPost) {
  const RouteMethod method = isPost ? RouteMethod::Post : RouteMethod::Get;
  std::optional<RouteMatch> otherMethod;
  for (const Route& route : kRoutes) {
    auto match = Fit(route, segments);
    if (!match) continue;
    if (route.method == method) {
      match->methodAllowed = true;
      return *match;
    }
    // Only the first fit of the other method is kept as the fallback.
    if (!otherMethod) otherMethod = std::move(match);
  }
  return otherMethod ? *otherMethod : RouteMatch{};
}

}  // namespace exam
