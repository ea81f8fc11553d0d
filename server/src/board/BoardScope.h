#pragma once

// Who a token lets in: the whole centre, one room's invigilators, or one
// room's projector on the wall. Which paths each may use is a pure decision,
// tested as a table; the room tokens come from the operator's file or are
// made at first start and kept beside the audit log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/BoardRoutes.h"

namespace exam {

enum class TokenKind { Centre, Room, Projector };

struct BoardScope {
  TokenKind kind = TokenKind::Centre;
  std::string room;   // for Room and Projector
  std::string token;  // as presented and accepted; empty on a loopback board without one

  bool IsWholeCentre() const { return kind == TokenKind::Centre; }
};

struct RoomTokens {
  std::string room;
  std::string token;
  std::string projectorToken;
};

struct BoardTokens {
  std::string centre;  // empty: the board is on loopback and needs no token
  std::vector<RoomTokens> rooms;
};

// nullopt: the token lets nobody in (401). On a loopback board no token is
// needed, but a room's token presented there still limits what is shown.
std::optional<BoardScope> IdentifyToken(const BoardTokens& tokens, std::string_view presented);

enum class AccessDecision {
  Allow,
  Forbidden,
  ToOwnPage,  // "/" for a room's token: its room's page instead of the centre's
};

// What the route's access says for this token (BoardRoutes.h). `subjectRoom`
// is the room of the candidate a candidate's route names, empty when it has
// none or is unknown. Page files hold no state and are open to every token.
AccessDecision DecideAccess(const BoardScope& scope, const RouteMatch& match, bool isPost,
                            std::string_view subjectRoom);

// The path a room's token is sent to from "/": "/rooms/<room>" or its projector.
std::string OwnPagePath(const BoardScope& scope);
// A room's name as a path segment: percent-encoded UTF-8.
std::string PercentEncodeSegment(std::string_view text);

// The operator's file: CSV with a header "考场,token" or "room,token" (the
// names of common/HeaderNames, English in any case), read like the roster.
// Throws FileError "FILE:LINE: reason". `rooms` are the plan's rooms.
std::vector<RoomTokens> LoadRoomTokens(const std::filesystem::path& path, const std::vector<std::string>& rooms);
// The same from the file's bytes; throws FileError without the file.
std::vector<RoomTokens> ParseRoomTokens(std::string_view fileBytes, const std::vector<std::string>& rooms);

// Every room of the plan with both tokens: the operator's room tokens first,
// then the kept ones, then new ones. `kept` is the kept file's text.
std::vector<RoomTokens> CompleteRoomTokens(const std::vector<std::string>& rooms,
                                           const std::vector<RoomTokens>& given, std::string_view kept);
// The kept file: per room "room=…", "token=…", "projector=…" and the URLs.
std::string RoomTokenFileText(const std::vector<RoomTokens>& rooms, const std::vector<std::string>& baseUrls);
std::vector<RoomTokens> ParseRoomTokenFile(std::string_view text);

}  // namespace exam
